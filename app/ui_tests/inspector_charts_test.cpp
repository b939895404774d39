/*
 * Checks the pure chart geometry helpers with worked pixel numbers, then the chart widgets
 * themselves by grabbing them into images and comparing pixels with palette colours blended by
 * hand. The geometry tests pin down slot placement, scaling, clamping and empty input for history
 * and throughput bars, and the label tests check that each gridline's text reads back nearest its
 * own value. The widget tests rebuild the same geometry the widgets use, so they know which pixel
 * to sample.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>

#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/history_charts.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// Each 10 px slot holds a 7 px bar inset by 1.5 px on both sides, which is where the 1.5 offsets
// below come from.
const QSizeF kArea(600, 42);  // 60 slots of 10 px

// The samples run 1..count, so passing `count` as the scale gives the newest bar full height.
QList<double> ramp(int count) {
  QList<double> samples;
  for (int i = 1; i <= count; ++i) samples.push_back(i);
  return samples;
}

TEST(HistoryBars, RightAlignedInSixtySlots) {
  struct Case {
    const char* name;
    int samples;
    double firstX;
  };
  // Bars are right-aligned: 20 samples start in slot 60 - 20 = 40, so the first left edge is
  // 401.5, while 60 samples fill every slot from 1.5.
  for (const Case& c : {Case{"20 samples", 20, 40 * 10 + 1.5}, Case{"60 samples", 60, 1.5}}) {
    SCOPED_TRACE(c.name);
    const auto bars = historyBarRects(ramp(c.samples), c.samples, kArea);
    ASSERT_EQ(bars.size(), static_cast<std::size_t>(c.samples));
    EXPECT_DOUBLE_EQ(bars.front().rect.left(), c.firstX);
    EXPECT_DOUBLE_EQ(bars.front().rect.width(), 7.0);
    EXPECT_DOUBLE_EQ(bars.back().rect.left(), 59 * 10 + 1.5)
        << "the newest sample is in the last slot";
    EXPECT_TRUE(bars.back().latest);
    EXPECT_FALSE(bars.front().latest);
    // Bars grow up from the bottom edge of the area.
    for (const HistoryBar& bar : bars) EXPECT_DOUBLE_EQ(bar.rect.bottom(), kArea.height());
  }
}

TEST(HistoryBars, ScaleAndEdgeCases) {
  // The current value above every sample sets the scale: it would fill the full height.
  const QList<double> samples{1, 2, 4};
  // The scale is the largest of the samples and the current value, here 8.
  const double scale = sampleMax(samples, 8);
  EXPECT_DOUBLE_EQ(scale, 8);
  const auto bars = historyBarRects(samples, scale, kArea);
  ASSERT_EQ(bars.size(), 3u);
  // The newest sample is 4 against a scale of 8, so its bar is 42 / 2 = 21 px tall.
  EXPECT_DOUBLE_EQ(bars.back().rect.height(), kArea.height() / 2);
  EXPECT_DOUBLE_EQ(historyBarRects({1, 2, 8}, scale, kArea).back().rect.height(), kArea.height());

  // An all-zero history still gets a nonzero scale (0.1, below), and bars of zero height are left
  // out.
  EXPECT_TRUE(historyBarRects({0, 0, 0}, sampleMax({0, 0, 0}, 0), kArea).empty())
      << "zero draws nothing";
  EXPECT_TRUE(historyBarRects({}, 1, kArea).empty());
  EXPECT_TRUE(historyBarRects({1}, 1, QSizeF(0, 42)).empty());
  // A sample of 5 against a scale of 1 is clamped to the full height instead of overflowing the
  // area.
  EXPECT_DOUBLE_EQ(historyBarRects({5}, 1, kArea).front().rect.height(), kArea.height())
      << "clamped";
  // NaN and negative samples produce no bars at all.
  EXPECT_TRUE(historyBarRects({NAN, -1}, 1, kArea).empty());
  EXPECT_EQ(historyBarRects(ramp(70), 70, kArea).size(), 60u) << "only the newest 60 fit";
  // A 60 px area leaves 1 px slots, and the bar width is not allowed to shrink to zero.
  EXPECT_DOUBLE_EQ(historyBarRects({1}, 1, QSizeF(60, 42)).front().rect.width(), 1.0)
      << "at least 1 wide";

  // With nothing to measure, the scale falls back to 0.1 so later divisions never use zero.
  EXPECT_DOUBLE_EQ(sampleMax({}, 0), 0.1);
  // Non-finite values among the samples or the current value are ignored, leaving 3.
  EXPECT_DOUBLE_EQ(sampleMax({NAN, INFINITY, 3}, NAN), 3);
}

TEST(ThroughputBars, OneScaleForBothDirections) {
  const QSizeF area(600, 56);
  // All zero: only the midline.
  ThroughputGeometry idle = throughputBarRects({0, 0}, {0, 0}, sampleMax({0, 0, 0, 0}, 0), area);
  EXPECT_TRUE(idle.bars.empty());
  EXPECT_DOUBLE_EQ(idle.midline.center().y(), 28);
  EXPECT_DOUBLE_EQ(idle.midline.width(), 600);
  EXPECT_TRUE(throughputBarRects({}, {}, 1, area).midline.isEmpty()) << "no samples draw nothing";

  // An outbound burst flattens the inbound bars: both use the scale of 1000.
  const QList<double> in{10, 10};
  const QList<double> out{1000};
  // The scale covers both directions together: the maximum of 10, 10, 1000 and the current 10 is
  // 1000.
  const double scale = sampleMax(in + out, std::max(10.0, 0.0));
  const ThroughputGeometry burst = throughputBarRects(in, out, scale, area);
  // The older slot gives an outbound and an inbound bar; the newest slot gives only an inbound
  // bar, because the absent outbound sample counts as zero and draws nothing.
  ASSERT_EQ(burst.bars.size(), 3u);
  EXPECT_TRUE(burst.bars[0].outbound);
  EXPECT_DOUBLE_EQ(burst.bars[0].rect.top(), 0) << "outbound rises to the top";
  EXPECT_DOUBLE_EQ(burst.bars[0].rect.bottom(), 28);
  EXPECT_FALSE(burst.bars[1].outbound);
  EXPECT_DOUBLE_EQ(burst.bars[1].rect.top(), 28);
  // Inbound 10 against a scale of 1000 fills 1% of the 28 px half height, so 0.28 px.
  EXPECT_DOUBLE_EQ(burst.bars[1].rect.height(), 0.28)
      << "inbound hangs below, 1% of the half height";
  EXPECT_FALSE(burst.bars[1].latest);
  EXPECT_TRUE(burst.bars[2].latest) << "the last slot; the missing outbound sample counts as 0";
  EXPECT_DOUBLE_EQ(burst.bars[2].rect.left(), 59 * 10 + 1.5);
}

TEST(ScaleLabels, FactorsOfTheMaximum) {
  // The formatter ignores its integer argument; the four labels sit at the maximum, two thirds,
  // one third and zero, so 0.3 gives 0.3, 0.2, 0.1 and 0.
  const QStringList labels =
      buildScaleLegendLabels([](double v, int) { return QString::number(v, 'f', 3); }, 0.3);
  EXPECT_EQ(labels, (QStringList{"0.300", "0.200", "0.100", "0.000"}));
}

// The value a scale label reads: percent, or bytes (per second) for a size or a rate.
double readLabel(const QString& label) {
  // Reads "1.5 KB/s" as 1.5 × 1024 bytes, and "3.0 MB" as 3 × 1024².
  if (label == u"0") return 0;  // the network chart's bare midline
  if (label.endsWith(u'%')) return label.chopped(1).toDouble();
  const QStringList parts = QString(label).remove(QStringLiteral("/s")).split(u' ');
  const QStringList units{"B", "KB", "MB", "GB", "TB"};
  // A label it cannot parse yields NaN, so the nearness checks below fail for it.
  if (parts.size() != 2 || !units.contains(parts[1])) return NAN;
  return parts[0].toDouble() * std::pow(1024.0, units.indexOf(parts[1]));
}

// Every gridline's label reads its own value, at the smallest scale, a small one and a usual one:
// no two gridlines share a label, and each label reads nearer its own gridline than any other.
TEST(ScaleLabels, EachGridlineReadsItsOwnValue) {
  enum Chart { cpu, rss, network };
  struct Case {
    const char* name;
    Chart chart;
    double maximum;
    QStringList labels;
  };
  const Case cases[] = {
      {"cpu idle", cpu, 0, {"0.10%", "0.07%", "0.03%", "0.0%"}},
      {"cpu tiny", cpu, 0.14, {"0.14%", "0.09%", "0.05%", "0.0%"}},
      {"cpu one", cpu, 1, {"1.0%", "0.7%", "0.3%", "0.0%"}},
      {"cpu busy", cpu, 150, {"150%", "100%", "50%", "0.0%"}},
      {"rss none", rss, 0, {"0.10 B", "0.07 B", "0.03 B", "0 B"}},
      {"rss usual", rss, 3 * 1048576.0, {"3.0 MB", "2.0 MB", "1.0 MB", "0 B"}},
      {"network idle", network, 0, {"0.10 B/s", "0.05 B/s", "0", "0.05 B/s", "0.10 B/s"}},
      {"network trickle", network, 1.4, {"1.4 B/s", "0.7 B/s", "0", "0.7 B/s", "1.4 B/s"}},
      {"network small", network, 1500, {"1.5 KB/s", "750 B/s", "0", "750 B/s", "1.5 KB/s"}},
      {"network busy",
       network,
       2.5 * 1048576,
       {"2.5 MB/s", "1.3 MB/s", "0", "1.3 MB/s", "2.5 MB/s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same 0.1 floor as `sampleMax`, so an idle cpu chart's labels are 0.1 × 1, 2/3 and 1/3,
    // read as 0.10, 0.07 and 0.03.
    const double scale = std::max(c.maximum, 0.1);
    QStringList labels;
    QList<double> gridlines;
    if (c.chart == network) {
      labels = buildDivergingScaleLegendLabels(c.maximum);
      // The network chart mirrors outbound above the midline and inbound below, so its five
      // gridlines repeat the half and full values.
      gridlines = {scale, scale / 2, 0, scale / 2, scale};
    } else {
      labels =
          buildScaleLegendLabels(c.chart == cpu ? &percentScaleLabel : &bytesScaleLabel, c.maximum);
      gridlines = {scale, scale * 2 / 3, scale / 3, 0};
    }
    // Comparing the joined lists prints the whole label set when one label is wrong.
    EXPECT_EQ(labels.join(u" | ").toStdString(), c.labels.join(u" | ").toStdString());
    ASSERT_EQ(labels.size(), gridlines.size());
    for (qsizetype i = 0; i < labels.size(); ++i) {
      SCOPED_TRACE(labels[i].toStdString());
      const double read = readLabel(labels[i]);
      for (qsizetype j = 0; j < labels.size(); ++j) {
        // Mirrored gridlines have equal values, so their labels must be identical.
        if (gridlines[j] == gridlines[i]) {
          EXPECT_EQ(labels[j].toStdString(), labels[i].toStdString())
              << "a mirrored gridline reads alike";
        } else {
          EXPECT_NE(labels[j].toStdString(), labels[i].toStdString());
          // Rounding must not pull a label nearer another gridline: in "network busy", 1.3 MB/s
          // reads 1,363,148.8, which is 52,428.8 from the half gridline of 1,310,720 but far from
          // 0 and from 2,621,440.
          EXPECT_LT(std::fabs(read - gridlines[i]), std::fabs(read - gridlines[j]))
              << "reads nearer gridline " << j;
        }
      }
    }
  }
}

TEST(Charts, RepaintOnlyWhenSamplesOrScaleChange) {
  MetricHistoryChart chart;
  chart.resize(600, 42);
  const QList<double> samples{1, 2, 3};
  chart.setData(samples, 3);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  ASSERT_TRUE(testing::waitUntil([&] { return chart.paintCount() > 0; }));
  // Flushes any paints still pending after the first one, so the count below is a stable baseline.
  QApplication::processEvents();
  const int painted = chart.paintCount();

  // The copy shares the list's data, which the chart treats as the same history, so nothing is
  // repainted.
  QList<double> shared = samples;  // shares the data: the same history
  chart.setData(shared, 3);
  QApplication::processEvents();
  EXPECT_EQ(chart.paintCount(), painted) << "the same history and scale";

  // Equal values held in a separate list still trigger a repaint, so the chart goes by the list's
  // shared data, not by comparing values.
  chart.setData(QList<double>{1, 2, 3}, 3);  // equal values, but a new poll's list
  ASSERT_TRUE(testing::waitUntil([&] { return chart.paintCount() > painted; }));
  const int repainted = chart.paintCount();
  // The same samples with a new scale of 4 must repaint too.
  chart.setData(chart.samples(), 4);
  ASSERT_TRUE(testing::waitUntil([&] { return chart.paintCount() > repainted; }));
}

// `over` at `opacity` on `base`, as a painter composes it.
QColor composed(const QColor& over, double opacity, const QColor& base) {
  // Per channel the result is bottom + (top - bottom) × opacity, rounded; for example, a top of
  // 200 over a bottom of 100 at 0.55 gives 155. Alpha is ignored.
  auto c = [opacity](int top, int bottom) {
    return static_cast<int>(std::lround(bottom + (top - bottom) * opacity));
  };
  return QColor(c(over.red(), base.red()), c(over.green(), base.green()),
                c(over.blue(), base.blue()));
}

bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  // The small per-channel tolerance absorbs rounding differences between this blend and the
  // painter's.
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour drawn at the centre of `rect` in `image`.
QColor centreOf(const QImage& image, const QRectF& rect) {
  // The centre pixel keeps clear of any softened bar edges.
  return image.pixelColor(rect.center().toPoint());
}

TEST(Charts, BarsAndMidlineInThePaletteColours) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const KestrunePalette& p = dark ? KestrunePalette::dark() : KestrunePalette::light();
    MetricHistoryChart metric;
    applyThemeContext(&metric, p, true);
    metric.resize(600, 42);
    metric.setData({1, 2, 3}, 3);
    QImage image = metric.grab().toImage();
    // Recomputes the geometry the widget paints with, so each bar's pixels can be located in the
    // image.
    const auto bars = historyBarRects(metric.samples(), 3, QSizeF(600, 42));
    ASSERT_EQ(bars.size(), 3u);
    const QColor older = centreOf(image, bars[1].rect);
    // Older bars are positive green at 55% opacity over the graph surface; the newest bar is plain
    // accent.
    EXPECT_TRUE(near(older, composed(p.positiveGreen, 0.55, p.graphSurface)))
        << older.name().toStdString();
    EXPECT_TRUE(near(centreOf(image, bars[2].rect), p.accent));
    // Three samples fill only slots 57 to 59, so x = 10 lies in an empty slot.
    EXPECT_TRUE(near(image.pixelColor(10, 21), p.graphSurface)) << "an empty slot";

    NetworkThroughputChart network;
    applyThemeContext(&network, p, true);
    network.resize(600, 56);
    const QList<double> in{1, 1, 1};
    const QList<double> out{2, 2, 2};
    network.setData(in, out, 2);
    image = network.grab().toImage();
    const ThroughputGeometry geometry = throughputBarRects(in, out, 2, QSizeF(600, 56));
    ASSERT_EQ(geometry.bars.size(), 6u);
    // The 1-pixel midline across an empty slot lies on one of the two lines around the middle.
    const QColor midline = composed(p.strongLine, p.strongLine.alphaF(), p.graphSurface);
    const int middle = static_cast<int>(geometry.midline.center().y());
    // The 1 px midline centred at y = 28 can land on the pixel row just above the middle or on the
    // middle row itself, so both are accepted.
    EXPECT_TRUE(near(image.pixelColor(10, middle - 1), midline) ||
                near(image.pixelColor(10, middle), midline));
    // Four pixels above the midline in an empty slot must show only the surface.
    EXPECT_TRUE(near(image.pixelColor(10, middle - 4), p.graphSurface));
    for (const ThroughputBar& bar : geometry.bars) {
      // The newest bars of both directions are warning amber; older outbound bars are accent and
      // older inbound bars are green, each at 55% over the surface.
      const QColor expected =
          bar.latest ? p.warningAmber
                     : composed(bar.outbound ? p.accent : p.positiveGreen, 0.55, p.graphSurface);
      const QColor got = centreOf(image, bar.rect);
      EXPECT_TRUE(near(got, expected))
          << (bar.outbound ? "outbound " : "inbound ") << got.name().toStdString();
    }
  }
}

TEST(Charts, NetworkLegendDotsOutboundInAccentThenInboundInGreen) {
  const KestrunePalette& p = KestrunePalette::light();
  NetworkThroughputGraphRow row;
  applyThemeContext(&row, p, true);
  // A fixed English locale keeps the legend text, and so the dot positions, independent of the
  // machine's settings.
  row.setLocale(QLocale(QLocale::English));
  row.setData(QStringLiteral("Network"), 10, 20, {1, 2}, {3, 4});
  row.resize(600, row.heightForWidth(600));
  const QImage image = row.grab().toImage();
  // The leftmost column holding the dot's full colour, over the title line.
  auto firstColumnOf = [&](const QColor& colour) {
    // Scans columns left to right through the top 20 rows, with a tighter tolerance so blended
    // pixels are not taken for the dot; -1 means the colour never appears.
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < 20; ++y) {
        if (near(image.pixelColor(x, y), colour, 2)) return x;
      }
    }
    return -1;
  };
  const int outbound = firstColumnOf(p.accent);
  const int inbound = firstColumnOf(p.positiveGreen);
  ASSERT_GE(outbound, 0);
  ASSERT_GE(inbound, 0);
  EXPECT_LT(outbound, inbound);
}

TEST(Charts, ScaleLabelsShrinkToFitTheColumn) {
  ScaleLabelColumn column;
  column.setLabels({"0.1%", "0.0%"});
  const int roomy = column.fontPixelSize();
  column.setLabels({"1024.0 MB/s", "512.0 MB/s", "0", "512.0 MB/s", "1024.0 MB/s"});
  // Wider labels shrink the font, while the column keeps its fixed width of 44 px.
  EXPECT_LT(column.fontPixelSize(), roomy);
  EXPECT_EQ(column.width(), 44);
}

}  // namespace
}  // namespace kestrune::app
