// Unsigned arithmetic that stops at the largest value instead of wrapping around.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrune::core {

// The sum of `a` and `b`, or the largest value when the sum does not fit.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace kestrune::core
