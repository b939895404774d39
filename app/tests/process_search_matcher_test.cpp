/*
 * Table tests for ProcessSearchMatcher and ProcessSearchOptions. Each row is run through both
 * matches and matchesPrepared, and for whole-word rows also through a QRegularExpression built
 * from wholeWordPattern, so the hand-written search and the pattern must agree.
 */
#include "app/services/process_search_matcher.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace kestrune::app {
namespace {

struct MatchCase {
  const char* search;
  bool matchCase;
  bool wholeWord;
  const char* text;
  bool expected;
};

TEST(ProcessSearchMatcherTest, MatchesByOptions) {
  // In whole-word rows a hyphen or space ends a word but an underscore or letter does not, so
  // "my-code" matches while "code_sign" and "vscode" do not; regex characters such as '.' and '+'
  // are taken literally.
  const MatchCase cases[] = {
      {"code", false, true, "Code Runner", true},
      {"code", false, true, "my-code", true},
      {"code", false, true, "vscode", false},
      {"code", false, true, "code_sign", false},
      {"code", false, false, "Code Runner", true},
      {"code", false, false, "my-code", true},
      {"code", false, false, "vscode", true},
      {"code", false, false, "code_sign", true},
      {"a.b", false, true, "a.b", true},
      {"a.b", false, true, "axb", false},
      {"c++", false, true, "g c++ x", true},
      {"c++", false, true, "cc", false},
      {"(x)", false, true, "f (x) y", true},
      {"CHROME", false, false, "Google Chrome", true},
      {"CHROME", true, false, "Google Chrome", false},
      {"Chrome", true, true, "Google Chrome", true},
      {"chrome", true, true, "Google Chrome", false},
      {"12", false, false, "4123", true},
      {"12", false, true, "4123", false},
      {"", false, true, "anything", true},
      {"", true, false, "", true},
      {"word", false, true, "word", true},
      {"word", false, true, "café word", true},
      {"caf", false, true, "café", true},  // é is outside the ASCII word class
      {"x", false, true, "xx x", true},
      {"x", false, true, "xx", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " in " + c.text + (c.matchCase ? " case" : "") +
                 (c.wholeWord ? " word" : ""));
    // The options are given as matchCase then wholeWord.
    const ProcessSearchMatcher matcher({c.matchCase, c.wholeWord}, QString::fromUtf8(c.search));
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(matcher.matches(text), c.expected);
    // matchesPrepared takes the text together with its lowercase form made in advance and must
    // agree with matches.
    EXPECT_EQ(matcher.matchesPrepared(text, text.toLower()), c.expected);
    // Only whole-word rows with a nonempty search are checked against the pattern.
    if (c.wholeWord && *c.search != '\0') {
      // The hand-written search must agree with the pattern it stands for.
      QRegularExpression pattern(matcher.wholeWordPattern(),
                                 c.matchCase ? QRegularExpression::NoPatternOption
                                             : QRegularExpression::CaseInsensitiveOption);
      ASSERT_TRUE(pattern.isValid());
      // Without UseUnicodePropertiesOption, \w covers only ASCII word characters, which is why
      // "caf" is a whole word inside "café".
      EXPECT_EQ(pattern.match(text).hasMatch(), c.expected);
    }
  }
}

TEST(ProcessSearchMatcherTest, NeedleAndPatternComeFromTheText) {
  const ProcessSearchMatcher lower({false, true}, QStringLiteral("A+B"));
  EXPECT_EQ(lower.needle(), QStringLiteral("a+b"));
  // The needle is lowercased when case is ignored, while the pattern keeps the original case,
  // escapes '+' and wraps the text in a non-word or string-edge boundary on each side.
  EXPECT_EQ(lower.wholeWordPattern(), QStringLiteral("(^|[^\\w])A\\+B($|[^\\w])"));
  const ProcessSearchMatcher exact({true, false}, QStringLiteral("A+B"));
  EXPECT_EQ(exact.needle(), QStringLiteral("A+B"));
  EXPECT_TRUE(exact.wholeWordPattern().isEmpty());
  EXPECT_FALSE(ProcessSearchMatcher({}, QString()).isActive());
}

TEST(ProcessSearchOptionsTest, CopyWithReplacesOnlyTheGivenFields) {
  const ProcessSearchOptions options{true, false};
  // A nullopt argument leaves matchCase as it was, so only wholeWord changes.
  const ProcessSearchOptions word = options.copyWith(std::nullopt, true);
  EXPECT_TRUE(word.matchCase);
  EXPECT_TRUE(word.wholeWord);
  const ProcessSearchOptions plain = options.copyWith(false);
  EXPECT_FALSE(plain.matchCase);
  EXPECT_FALSE(plain.wholeWord);
}

}  // namespace
}  // namespace kestrune::app
