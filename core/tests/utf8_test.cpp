/*
 * Checks the four UTF-8 functions against one table. Each case gives its bytes and what each
 * function should yield: the first sequence's length, the valid prefix length, and the lossy
 * decoding built from kFffd, the encoding of U+FFFD. is_valid_utf8 is not listed per case; it must
 * be true exactly when the valid prefix spans all the bytes.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrune::text {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// One byte string and what each of the UTF-8 functions makes of it.
struct Utf8Case {
  const char* name;
  std::string bytes;
  // 0 when the bytes do not start with a well-formed sequence, including the empty string.
  std::size_t first_sequence;
  std::size_t valid_prefix;
  std::string lossy;
};

std::string repeat_fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(Utf8, SequenceLengthPrefixAndLossyDecodingAgree) {
  // The lossy column shows replacement per maximal invalid subpart. In "cut before ASCII" the two
  // bytes of a truncated sequence become one replacement. In the overlong and surrogate cases each
  // byte becomes its own replacement, because the byte after the lead is already outside its
  // allowed range.
  const Utf8Case cases[] = {
      {"empty", "", 0, 0, ""},
      {"ascii", "ab", 1, 2, "ab"},
      {"NUL is a character", std::string("a\0b", 3), 1, 3, std::string("a\0b", 3)},
      {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", 2, 9,
       "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest scalar U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 4, "\xF4\x8F\xBF\xBF"},
      {"lone continuation byte", "\x80x", 0, 0, repeat_fffd(1) + "x"},
      {"overlong two-byte lead", "\xC0\xAF", 0, 0, repeat_fffd(2)},
      {"overlong three-byte form", "\xE0\x80\xAF", 0, 0, repeat_fffd(3)},
      {"surrogate", "\xED\xA0\x80", 0, 0, repeat_fffd(3)},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0, repeat_fffd(4)},
      {"lead F5 and above", "\xF5\xFF", 0, 0, repeat_fffd(2)},
      {"cut at the end", "ok\xF0\x9F\x98", 1, 2, "ok" + repeat_fffd(1)},
      {"cut before ASCII", "\xE2\x82x\xC3\xBC", 0, 0, repeat_fffd(1) + "x\xC3\xBC"},
      {"valid after invalid stays", "a\xFF\xC3\xBC", 1, 1, "a" + repeat_fffd(1) + "\xC3\xBC"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.first_sequence);
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid_prefix);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid_prefix == c.bytes.size());
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace kestrune::text
