#pragma once

#include <cstdint>
#include <span>

namespace kestrune::app {

// Returns whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isWellFormedUtf8(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::app
