// UTF-8 checks and lossy decoding shared by the core, the wire codec and the network tool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::text {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes);
// Length of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kestrune::text
