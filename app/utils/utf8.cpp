/*
 * Validates UTF-8 one sequence at a time: the lead byte fixes the length and the allowed range of
 * the second byte, and each later byte must be a continuation byte from 0x80 to 0xBF.
 */
#include "app/utils/utf8.h"

namespace kestrune::app {

bool isWellFormedUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // Allowed range of the second byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;        // No overlong forms.
      if (lead == 0xED) high = 0x9F;       // No surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;        // No overlong forms.
      if (lead == 0xF4) high = 0x8F;       // Nothing past U+10FFFF.
    } else {
      return false;
    }
    // Checked before any continuation byte is read, so a sequence cut short by the end of the
    // input fails instead of reading past the span, as a lone 0xE2 at the end does.
    if (n - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace kestrune::app
