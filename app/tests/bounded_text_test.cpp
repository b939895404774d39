/*
 * Checks the text-bounding helpers through tables of labelled cases. boundedText keeps whole
 * grapheme clusters up to a cap and adds an ellipsis when it cuts. isolatedText and
 * isolatedMenuText wrap each paragraph in a first-strong isolate and balance the direction marks
 * inside it. shownTextLength is held to reading only its window of a huge text.
 */
#include "app/utils/bounded_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <functional>

namespace kestrune::app {
namespace {

QString repeated(const QString& piece, int times) {
  return piece.repeated(times);
}

// A combining acute accent: one UTF-16 unit that joins the letter before it into a single cluster.
const QString kAcute = QStringLiteral("\u0301");
// MUSICAL SYMBOL COMBINING STEM: a combining mark outside the basic plane (a surrogate pair).
const QString kStem = QString::fromUcs4(U"\U0001D165");
// The ellipsis that marks a cut text.
const QString kEllipsis = QStringLiteral("\u2026");

TEST(BoundedText, KeepsWholeClustersUpToTheCap) {
  struct Case {
    const char* label;
    QString text;
    qsizetype maxClusters;
    QString expected;
  };
  const QString smiley = QString::fromUcs4(U"\U0001F600");
  // With a cap of 40, 41 letters keep 40 letters plus the ellipsis. 50 accented letters keep 40
  // pairs, 80 units, because a cluster counts once however many units it holds. A single cluster
  // longer than kShownClusterUnits is cut to that many units and ends the text, so the b after it
  // is lost. With two-unit stems, the division rounds down so no pair is split.
  const Case cases[] = {
      {"empty", QString(), 256, QString()},
      {"short name", QStringLiteral("Finder"), 256, QStringLiteral("Finder")},
      {"exactly the cap", repeated(QStringLiteral("a"), 40), 40, repeated(QStringLiteral("a"), 40)},
      {"one cluster over the cap", repeated(QStringLiteral("a"), 41), 40,
       repeated(QStringLiteral("a"), 40) + kEllipsis},
      {"a letter and its accent are one cluster", repeated(QStringLiteral("e") + kAcute, 50), 40,
       repeated(QStringLiteral("e") + kAcute, 40) + kEllipsis},
      {"surrogate pairs stay whole", repeated(smiley, 50), 40, repeated(smiley, 40) + kEllipsis},
      {"an overlong cluster ends the text", QStringLiteral("a") + repeated(kAcute, 1000) + u'b',
       256, QStringLiteral("a") + repeated(kAcute, kShownClusterUnits - 1) + kEllipsis},
      {"an overlong cluster is not cut inside a surrogate pair",
       QStringLiteral("a") + repeated(kStem, 100), 256,
       QStringLiteral("a") + repeated(kStem, (kShownClusterUnits - 1) / 2) + kEllipsis},
      {"clusters before an overlong one stay", QStringLiteral("ok ") + repeated(kAcute, 100), 256,
       QStringLiteral("ok ") + repeated(kAcute, kShownClusterUnits - 1) + kEllipsis},
      {"line breaks are kept", QStringLiteral("a\nb"), 256, QStringLiteral("a\nb")},
      {"a cap of zero shows only the ellipsis", QStringLiteral("abc"), 0, kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SCOPED_TRACE adds the label to any failure inside this iteration.
    EXPECT_EQ(boundedText(c.text, c.maxClusters), c.expected);
  }
}

// Outside text placed among the window's own words: its direction marks end inside its isolate,
// and the ellipsis of a cut text stands after the isolate, at the end of what was cut.
TEST(BoundedText, IsolatesOutsideTextAndKeepsTheEllipsisAtTheEnd) {
  // Unicode direction marks, in order: first-strong isolate, pop directional isolate, pop
  // directional formatting, right-to-left override and left-to-right isolate.
  const QString fsi = QStringLiteral("\u2068");
  const QString pdi = QStringLiteral("\u2069");
  const QString pdf = QStringLiteral("\u202C");
  const QString rlo = QStringLiteral("\u202E");
  const QString lri = QStringLiteral("\u2066");
  struct Case {
    const char* label;
    QString text;
    qsizetype maxClusters;
    QString isolated;
    QString menu;
    QString bounded;
  };
  // Isolation closes an open override with PDF and an open isolate with PDI inside the isolate,
  // and it drops a PDI that has no opener. boundedText leaves the marks alone unless it cuts.
  // Marks and line breaks count as clusters: rlo plus abc fills a cap of 4, and rlo, a, newline,
  // rlo, b fill a cap of 5. Menu text doubles ampersands, which Qt menus would otherwise read as
  // shortcut markers.
  const Case cases[] = {
      {"plain", QStringLiteral("Finder"), 256, fsi + "Finder" + pdi, fsi + "Finder" + pdi,
       QStringLiteral("Finder")},
      {"empty", QString(), 256, fsi + pdi, fsi + pdi, QString()},
      {"an override is closed inside", "ab" + rlo + "cd", 256, fsi + "ab" + rlo + "cd" + pdf + pdi,
       fsi + "ab" + rlo + "cd" + pdf + pdi, "ab" + rlo + "cd"},
      {"an open isolate is closed inside", "a" + lri + "b", 256, fsi + "a" + lri + "b" + pdi + pdi,
       fsi + "a" + lri + "b" + pdi + pdi, "a" + lri + "b"},
      {"a close that would end the isolate early is left out", "a" + pdi + rlo + "b", 256,
       fsi + "a" + rlo + "b" + pdf + pdi, fsi + "a" + rlo + "b" + pdf + pdi, "a" + pdi + rlo + "b"},
      {"matched marks stay", "a" + lri + "b" + pdi + "c", 256,
       fsi + "a" + lri + "b" + pdi + "c" + pdi, fsi + "a" + lri + "b" + pdi + "c" + pdi,
       "a" + lri + "b" + pdi + "c"},
      {"ampersands double in menus only", QStringLiteral("Tom & Jerry&"), 256,
       fsi + "Tom & Jerry&" + pdi, fsi + "Tom && Jerry&&" + pdi, QStringLiteral("Tom & Jerry&")},
      {"each paragraph is isolated", "a" + rlo + "b\nc", 256,
       fsi + "a" + rlo + "b" + pdf + pdi + "\n" + fsi + "c" + pdi,
       fsi + "a" + rlo + "b" + pdf + pdi + "\n" + fsi + "c" + pdi, "a" + rlo + "b\nc"},
      {"a cut text ends with the ellipsis after the isolate", rlo + "abcdef", 4,
       fsi + rlo + "abc" + pdf + pdi + QChar(u'\u2026'),
       fsi + rlo + "abc" + pdf + pdi + QChar(u'\u2026'), rlo + "abc" + pdf + QChar(u'\u2026')},
      {"a cut text closes only its last paragraph before the ellipsis", rlo + "a\n" + rlo + "bcd",
       5, fsi + rlo + "a" + pdf + pdi + "\n" + fsi + rlo + "b" + pdf + pdi + QChar(u'\u2026'),
       fsi + rlo + "a" + pdf + pdi + "\n" + fsi + rlo + "b" + pdf + pdi + QChar(u'\u2026'),
       rlo + "a\n" + rlo + "b" + pdf + QChar(u'\u2026')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case checks all three functions on the same text and cap, so their shared cutting and
    // isolating stay consistent.
    EXPECT_EQ(isolatedText(c.text, c.maxClusters), c.isolated);
    EXPECT_EQ(isolatedMenuText(c.text, c.maxClusters), c.menu);
    EXPECT_EQ(boundedText(c.text, c.maxClusters), c.bounded);
  }
}

// Huge text whose memory past what a bound may read is unreadable: reading it ends the test
// with a fault instead of taking seconds.
TEST(BoundedText, ReadsOnlyTheWindowOfHugeText) {
  struct Case {
    const char* label;
    qsizetype maxClusters;
    std::function<QChar(qsizetype)> unitAt;
    qsizetype expectedLength;
  };
  const Case cases[] = {
      {"forty million letters", kShownNameClusters, [](qsizetype) { return QChar(u'x'); },
       kShownNameClusters},
      {"a letter under a million combining marks", kShownNameClusters,
       [](qsizetype i) { return i == 0 ? QChar(u'a') : QChar(u'\u0301'); }, kShownClusterUnits},
      {"letters for a detail value", kShownValueClusters, [](qsizetype) { return QChar(u'y'); },
       kShownValueClusters},
  };
  // Reserves 40 million units, 80 million bytes, with no access at all. MAP_NORESERVE keeps the
  // reservation from claiming swap.
  const qsizetype page = ::sysconf(_SC_PAGESIZE);
  constexpr qsizetype kUnits = 40'000'000;
  const qsizetype bytes = kUnits * qsizetype{sizeof(QChar)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* memory = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // The window is every allowed cluster at its longest plus one unit. readable rounds its bytes
    // up to whole pages: 10,000 units are 20,000 bytes, which need five 4096-byte pages, or 20,480
    // bytes.
    const qsizetype window = c.maxClusters * kShownClusterUnits + 1;
    const qsizetype readable = (window * qsizetype{sizeof(QChar)} + page - 1) / page * page;
    // Only the window becomes readable and writable, so any read past it faults.
    ASSERT_EQ(::mprotect(memory, static_cast<std::size_t>(readable), PROT_READ | PROT_WRITE), 0);
    auto* units = static_cast<QChar*>(memory);
    // Fills every readable unit, including the rounding slack, so everything past the written text
    // is protected pages.
    for (qsizetype i = 0; i < readable / qsizetype{sizeof(QChar)}; ++i) units[i] = c.unitAt(i);
    // The view spans all 40 million units. Plain letters expect exactly the cap in units, while a
    // letter under combining marks is one cluster cut to kShownClusterUnits.
    EXPECT_EQ(shownTextLength(QStringView(units, kUnits), c.maxClusters), c.expectedLength);
    ::munmap(memory, static_cast<std::size_t>(bytes));
  }
}

}  // namespace
}  // namespace kestrune::app
