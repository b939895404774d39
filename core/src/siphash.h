// The keyed hash that names icon cache files.
#pragma once

#include <cstdint>
#include <span>

namespace kestrune::core {

// Returns the SipHash-1-3 value of `bytes` under the 128-bit key (k0, k1).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> bytes) noexcept;

}  // namespace kestrune::core
