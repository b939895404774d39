// Wall-clock time as the snapshots and network frames stamp it.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrune::core {

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_millis();
// The same for a given time point.
std::uint64_t unix_millis_at(std::chrono::system_clock::time_point now);

}  // namespace kestrune::core
