// One fuzz input through the dispatcher's decode path and the reply decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::wire {

// Decodes `data` as the arguments of one function id (chosen by the first byte; ids outside
// the table are skipped, since they stop the process by design) or as a reply payload. Never
// runs a function: a fuzzed signal call must not reach real processes.
void fuzz_dispatch_input(const std::uint8_t* data, std::size_t size);

}  // namespace kestrune::wire
