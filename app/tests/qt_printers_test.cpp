#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <string>

namespace {

// What a failed comparison shows for a text: the text itself, with what shows nothing or looks
// like something else spelled out.
TEST(QtPrinters, TextsPrintAsTextWithTheInvisibleSpelledOut) {
  struct Case {
    const char* name;
    QString text;
    std::string printed;
  };
  const Case cases[] = {
      {"plain and umlauts", QStringLiteral("Übersicht"), "\"Übersicht\""},
      {"empty", QString(), "\"\""},
      {"quotes and backslash", QStringLiteral("a \"b\" \\c"), R"("a \"b\" \\c")"},
      {"line breaks and tab", QStringLiteral("a\nb\r\tc"), R"("a\nb\r\tc")"},
      {"bidi isolates", QStringLiteral("\u2068pid\u2069"), R"("\u{2068}pid\u{2069}")"},
      {"no-break and narrow spaces", QStringLiteral("3\u00a0MB 4\u202fKB"),
       R"("3\u{a0}MB 4\u{202f}KB")"},
      {"a control", QString(QChar(0x07)), R"("\u{7}")"},
      {"a pair outside the first plane", QStringLiteral("\U0001F600"), "\"\U0001F600\""},
      {"a lone surrogate", QString(QChar(0xD800)) + u'x', R"("\u{d800}x")"},
  };
  // SCOPED_TRACE puts the case's name on any failure, so a wrong escape shows which text caused
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(::testing::PrintToString(c.text), c.printed);
  }
  // An empty list prints as {} with no inner space, and a list with items prints as { "a", "b" },
  // with each item escaped like a single text.
  EXPECT_EQ(::testing::PrintToString(QStringList{}), "{}");
  EXPECT_EQ(::testing::PrintToString(QStringList{QStringLiteral("Tree"), QStringLiteral("a\"b")}),
            R"({ "Tree", "a\"b" })");
}

}  // namespace
