/*
 * Checks the text helpers declared in statics.h, each through a table of inputs and expected
 * outputs. The argument-block parser gets a native-order int32 count followed by raw NUL-separated
 * strings and returns the arguments after the executable path, joined with spaces. The other tests
 * cover bundle path and name derivation, the order in which a display name is chosen, fixed-size C
 * fields, lossy UTF-8 decoding and uid-to-name lookup.
 */
#include "statics.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

namespace kestrune::core {
namespace {

std::vector<std::byte> argument_block(std::int32_t argc, const std::string& rest) {
  // The count is copied in host byte order, and rest is copied as is with no terminator added, so
  // a case can end in the middle of an argument.
  std::vector<std::byte> block(sizeof(argc) + rest.size());
  std::memcpy(block.data(), &argc, sizeof(argc));
  std::memcpy(block.data() + sizeof(argc), rest.data(), rest.size());
  return block;
}

TEST(ArgumentBlock, ParsesCountedArgumentsAndSkipsEmptyOnes) {
  struct Case {
    const char* label;
    std::int32_t argc;
    std::string rest;
    std::string expected;
  };
  // The leading path is never part of the result, and empty arguments add no extra space. Reading
  // stops after the counted arguments, at the block's end, or at once for a negative count. The
  // single 0xFF byte becomes one replacement character.
  const Case cases[] = {
      {"empty argument in the middle", 3, std::string("/bin/x\0\0\0a\0\0b\0", 15), "a b"},
      {"environment after the arguments is not read", 1,
       std::string("/bin/x\0\0one\0HOME=/root\0", 23), "one"},
      {"count larger than the block stops at its end", 9, std::string("/bin/x\0a\0b", 10), "a b"},
      {"negative count reads nothing", -4, std::string("/bin/x\0a\0", 9), ""},
      {"last argument without terminator", 2, std::string("/x\0a\0bc", 7), "a bc"},
      {"invalid UTF-8 is replaced", 1,
       std::string("/x\0\xff"
                   "a\0",
                   5),
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_argument_block(argument_block(c.argc, c.rest)), c.expected);
  }
}

TEST(ArgumentBlock, BlocksOfThreeBytesOrLessAreEmpty) {
  // A block too short to hold the four-byte count parses to an empty string.
  const std::vector<std::byte> tiny(3, std::byte{'a'});
  EXPECT_EQ(parse_argument_block(tiny), "");
  EXPECT_EQ(parse_argument_block({}), "");
}

TEST(BundlePaths, DerivesTheOutermostBundleAndItsName) {
  struct Case {
    const char* path;
    const char* bundle;
    std::optional<std::string> name;
  };
  // The display name trims surrounding spaces from " Foo ", and a two-letter bundle name like QQ
  // gives no name at all.
  const Case cases[] = {
      {"/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app", "Mail"},
      {"/Applications/Outer.app/Contents/Library/Inner.app/Contents/MacOS/Inner",
       "/Applications/Outer.app", "Outer"},
      {"/Applications/QQ.app/Contents/MacOS/QQ", "/Applications/QQ.app", std::nullopt},
      {"/Applications/ Foo .app/Contents/MacOS/Foo", "/Applications/ Foo .app", "Foo"},
      {"/usr/sbin/syslogd", "", std::nullopt},
      {"/Applications/Mail.app", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(derive_app_bundle_path(c.path), c.bundle);
    EXPECT_EQ(bundle_display_name(c.path), c.name);
  }
}

TEST(DisplayName, TakesTheFirstUsableCandidate) {
  struct Case {
    const char* label;
    const char* bsd_name;
    const char* comm;
    const char* path;
    const char* fallback;
    const char* expected;
  };
  // Candidates are tried in this order: bundle name, BSD name, the file name of the path, comm,
  // then the fallback. A "pid-" candidate is skipped unless it is the fallback, which is returned
  // regardless.
  const Case cases[] = {
      {"bundle name first", "MailX", "mail", "/Applications/Mail.app/Contents/MacOS/Mail", "row",
       "Mail"},
      {"nested bundle gives the outer name", "", "",
       "/Applications/Outer.app/Contents/Library/Inner.app/Contents/MacOS/Inner", "row", "Outer"},
      {"short bundle name falls to the BSD name", "qq-daemon", "qq",
       "/Applications/QQ.app/Contents/MacOS/QQ", "row", "qq-daemon"},
      {"BSD name before the file name", "syslogd-x", "syslogd", "/usr/sbin/syslogd", "row",
       "syslogd-x"},
      {"file name when the BSD name is empty", "", "sys", "/usr/sbin/syslogd", "row", "syslogd"},
      {"pid- candidates are skipped", "pid-77", "", "/usr/bin/tool", "row", "tool"},
      {"path ending in a slash has no file name", "", "comm", "/usr/bin/", "row", "comm"},
      {"fallback when nothing else is left", "", "", "", "pid-9", "pid-9"},
      {"pid- fallback after pid- candidates", "pid-1", "pid-2", "", "pid-3", "pid-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(display_name(c.bsd_name, c.comm, c.path, c.fallback), c.expected);
  }
}

TEST(CFieldText, StopsAtTheFirstNulOrTakesTheWholeField) {
  const char with_nul[8] = {'a', 'b', '\0', 'c', 'd', '\0', '\0', '\0'};
  // A field with no NUL yields all of its bytes and nothing past the array.
  const char full[4] = {'w', 'x', 'y', 'z'};
  const char empty[4] = {};
  EXPECT_EQ(c_field_text(with_nul), "ab");
  EXPECT_EQ(c_field_text(full), "wxyz");
  EXPECT_EQ(c_field_text(empty), "");
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(decode_utf8_lossy("plain"), "plain");
  // Valid two-byte sequences pass through unchanged.
  EXPECT_EQ(decode_utf8_lossy("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
  // A sequence cut off at the end becomes one replacement character, and a following ASCII byte is
  // kept. The three bytes in the last case each become one replacement character.
  EXPECT_EQ(decode_utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UserName, KnownUidGivesItsNameUnknownUidGivesDigits) {
  EXPECT_EQ(user_name(0), "root");
  // 4242 is only checked when this system has no passwd entry for it, since an entry would make
  // user_name return its name.
  if (getpwuid(4242) == nullptr) {
    EXPECT_EQ(user_name(4242), "4242");
  }
}

}  // namespace
}  // namespace kestrune::core
