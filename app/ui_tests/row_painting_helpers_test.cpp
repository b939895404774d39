/*
 * Tests three process table helpers, each against a small table of inputs or the painted pixels.
 * firstSearchMatch returns the range of the first match under the whole-word and case flags.
 * SparklinePainter draws samples on a transparent canvas, and the rows with pixels painted show
 * where the line ran. SelectionAwareBuilder calls an entry's callback only when that entry's
 * selected flag flips.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cmath>

#include "app/screens/process_explorer_screen/table/search_highlight.h"
#include "app/screens/process_explorer_screen/table/selection_aware_builder.h"
#include "app/screens/process_explorer_screen/table/sparkline_painter.h"

namespace kestrune::app {
namespace {

// From the cases, the first option flag keeps case and the second asks for whole words. Ranges end
// exclusive: in "/usr/bin/git", 'g' is at 9 and the match ends at 12.
TEST(FirstSearchMatch, WholeWordAndCaseRules) {
  const ProcessSearchOptions plain;
  const ProcessSearchOptions whole{false, true};
  const ProcessSearchOptions exact{true, false};
  const struct {
    const char* label;
    QString text;
    QString query;
    ProcessSearchOptions options;
    std::optional<TextRange> range;
  } cases[] = {
      {"whole word at the end of a path", "/usr/bin/git", "git", whole, TextRange{9, 12}},
      {"whole word inside a word", "github", "git", whole, std::nullopt},
      {"substring", "github", "git", plain, TextRange{0, 3}},
      {"case ignored", "Running", "RUN", plain, TextRange{0, 3}},
      {"case kept", "Running", "RUN", exact, std::nullopt},
      {"accented letters bound a word", "\u00E9git\u00E9", "git", whole, TextRange{1, 4}},
      {"metacharacters are literal", "a.b+c", ".b+", whole, std::nullopt},
      {"metacharacters are literal as words", "x (a+b) y", "(a+b)", whole, TextRange{2, 7}},
      {"empty query", "abc", "", plain, std::nullopt},
      {"only the first occurrence", "ab ab", "ab", whole, TextRange{0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(firstSearchMatch(c.text, c.query, c.options), c.range);
  }
}

// Paints a sparkline on a transparent 58x16 canvas.
QImage paintSparkline(const QList<double>& samples, double scale) {
  // Starting fully transparent means any pixel with alpha above zero was painted by the sparkline.
  QImage canvas(58, 16, QImage::Format_ARGB32);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  SparklinePainter(samples, scale, Qt::green, Qt::blue).paint(painter, QRectF(0, 0, 58, 16));
  return canvas;
}

// Counts the pixels in row y with nonzero alpha, from 0 up to the width of 58.
int paintedPixelsInRow(const QImage& image, int y) {
  int count = 0;
  for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  return count;
}

// A single sample paints nothing at all. Zeros at scale 0 lie along the bottom row 15, covering
// more than 50 of its 58 pixels, with nothing in the middle row 8.
TEST(SparklinePainter, SamplesAgainstTheSharedScale) {
  const QImage one = paintSparkline({5.0}, 1.0);
  int painted = 0;
  for (int y = 0; y < 16; ++y) painted += paintedPixelsInRow(one, y);
  EXPECT_EQ(painted, 0);

  const QImage flat = paintSparkline({0, 0, 0, 0}, 0.0);
  EXPECT_GT(paintedPixelsInRow(flat, 15), 50);
  EXPECT_EQ(paintedPixelsInRow(flat, 8), 0);

  // A full-scale line runs along the top; a NaN sample drops to the bottom instead of vanishing.
  const QImage top = paintSparkline({2, 2, 2}, 2.0);
  EXPECT_GT(paintedPixelsInRow(top, 0), 50);
  const QImage withNan = paintSparkline({1, std::nan(""), 1}, 1.0);
  EXPECT_GT(paintedPixelsInRow(withNan, 15), 0);

  // A scale of 0.01 is raised to 0.1.
  EXPECT_EQ(SparklinePainter({}, 0.01, {}, {}).effectiveScale(), 0.1);
  const SparklinePainter a({1, 2}, 1.0, Qt::green, Qt::blue);
  // Equal samples, scale and colours need no repaint; a changed sample or scale does.
  EXPECT_FALSE(a.shouldRepaint(SparklinePainter({1, 2}, 1.0, Qt::green, Qt::blue)));
  EXPECT_TRUE(a.shouldRepaint(SparklinePainter({1, 3}, 1.0, Qt::green, Qt::blue)));
  EXPECT_TRUE(a.shouldRepaint(SparklinePainter({1, 2}, 2.0, Qt::green, Qt::blue)));
}

TEST(SelectionAwareBuilder, TellsOnlyTheEntriesWhoseFlagFlips) {
  Observable<std::optional<ProcessIdentity>> selected;
  SelectionAwareBuilder builder(selected);
  const ProcessIdentity a{1, 10}, b{2, 20}, c{3, 30};
  QWidget wa, wb, wc;
  std::map<std::int64_t, bool> flags;
  int calls = 0;
  // Identities pair a pid with a second number, and the flags map is keyed by pid alone.
  for (auto [identity, widget] : {std::pair{a, &wa}, std::pair{b, &wb}, std::pair{c, &wc}}) {
    builder.add(identity, widget, [&flags, &calls, pid = identity.pid](bool on) {
      flags[pid] = on;
      ++calls;
    });
  }
  EXPECT_EQ(calls, 3);  // Each entry learns its flag when added.
  calls = 0;
  selected.set(a);
  // Selecting a flips only a's flag, so exactly one callback runs.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(flags[1]);
  selected.set(b);
  // Moving to b flips a off and b on, two more calls; c stays false and is not called.
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(flags[1]);
  EXPECT_TRUE(flags[2]);
  EXPECT_FALSE(flags[3]);
  // Another process with c's pid but a different start time is not c.
  selected.set(ProcessIdentity{3, 31});
  // Only b flips off: {3, 31} matches no entry.
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(flags[2]);
  {
    // gone is destroyed at the end of this block, before the selection below names its identity.
    QWidget gone;
    builder.add(ProcessIdentity{4, 40}, &gone, [&calls](bool) { ++calls; });
  }
  selected.set(ProcessIdentity{4, 40});
  EXPECT_EQ(calls, 5);  // The destroyed entry was dropped, not called.
}

}  // namespace
}  // namespace kestrune::app
