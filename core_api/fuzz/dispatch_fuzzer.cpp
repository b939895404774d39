// The libFuzzer entry over the dispatcher's decode path.
#include <cstddef>
#include <cstdint>

#include "dispatch_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrune::wire::fuzz_dispatch_input(data, size);
  return 0;
}
