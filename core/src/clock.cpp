/*
 * Converts a system-clock time point to milliseconds since the Unix epoch, clamping earlier times
 * to 0; unix_millis applies it to the current time.
 */
#include "clock.h"

namespace kestrune::core {

std::uint64_t unix_millis_at(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t unix_millis() {
  return unix_millis_at(std::chrono::system_clock::now());
}

}  // namespace kestrune::core
