#include "app/screens/process_explorer_screen/table/process_row_delegate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTableView>

#include "app/app/theme_context.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

TEST(ProcessRowDelegate, BackgroundPrecedenceHeatAndHover) {
  const KestrunePalette& p = KestrunePalette::light();
  auto alphaOf = [](const QColor& c) { return c.alphaF(); };
  struct Case {
    const char* label;
    bool selected;
    bool hit;
    double treeCpu;
    bool heatmap;
    QColor expected;
  };
  QColor green = p.positiveGreen;
  green.setAlphaF(0.12f);
  QColor heat50 = p.heatWash;
  heat50.setAlphaF(0.05f);
  QColor heatFull = p.heatWash;
  heatFull.setAlphaF(0.1f);
  const Case cases[] = {
      {"share 0", false, false, 0, true, QColor(0, 0, 0, 0)},
      {"share 50", false, false, 50, true, heat50},
      {"share 250 caps at one core", false, false, 250, true, heatFull},
      {"heat map off", false, false, 250, false, QColor(0, 0, 0, 0)},
      {"selected beats heat", true, false, 250, true, p.selectionWash},
      {"selected beats a search hit", true, true, 0, true, p.selectionWash},
      {"search hit beats heat", false, true, 250, true, green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessTreeRow row = makeTreeRow({.treeCpu = c.treeCpu});
    const QColor got = ProcessRowDelegate::cellBackground(
        p, c.selected, c.hit, ProcessRowDelegate::rowHeat(row, c.heatmap), false);
    EXPECT_EQ(got.rgb() & 0xFFFFFF, c.expected.rgb() & 0xFFFFFF);
    EXPECT_NEAR(alphaOf(got), alphaOf(c.expected), 0.002);
  }
  // Hover blends over the base: over nothing it is the hover wash itself.
  EXPECT_EQ(ProcessRowDelegate::cellBackground(p, false, false, 0, true).rgba(),
            p.hoverWash.rgba());
  const QColor hoveredSelection = ProcessRowDelegate::cellBackground(p, true, false, 0, true);
  EXPECT_NE(hoveredSelection.rgba(), p.selectionWash.rgba());
  EXPECT_GE(hoveredSelection.alphaF(), p.selectionWash.alphaF());
}

TEST(ProcessRowDelegate, NameCellGeometry) {
  const QRectF cell(0, 0, 440, 37);
  const NameCellLayout depth3 = ProcessRowDelegate::nameCellLayout(cell, 3, 0);
  EXPECT_EQ(depth3.marker.left(), 62);
  EXPECT_EQ(depth3.expander, QRectF(80, 6.5, 22, 24));
  EXPECT_EQ(depth3.icon.left(), 102);
  EXPECT_EQ(depth3.text.left(), 131);
  EXPECT_EQ(depth3.pin, QRectF(416, 6.5, 24, 24));
  EXPECT_EQ(depth3.sparkline, QRectF(358, 10.5, 58, 16));
  // A count takes its width and 6 pixels before the sparkline.
  const NameCellLayout counted = ProcessRowDelegate::nameCellLayout(cell, 0, 20);
  EXPECT_EQ(counted.count.right(), 358 - 6);
  EXPECT_EQ(counted.text.right(), counted.count.left());
  // A deep row in a narrow column never gets a negative text width.
  EXPECT_EQ(ProcessRowDelegate::nameCellLayout(QRectF(0, 0, 180, 37), 40, 0).text.width(), 0);
}

TEST(ProcessRowDelegate, SpawnedRowsSlideOnlyWithMotion) {
  RowVisualState moving;
  EXPECT_DOUBLE_EQ(moving.spawnOffset(fixtureIdentity(1)), 6.0);
  EXPECT_TRUE(moving.hasRunningSlides());
  RowVisualState still;
  still.motionEnabled = false;
  EXPECT_DOUBLE_EQ(still.spawnOffset(fixtureIdentity(1)), 0.0);
  EXPECT_FALSE(still.hasRunningSlides());
  // The slide ends: its start time is kept per identity, so later paints move it towards 0.
  moving.spawnSlideStartMs[fixtureIdentity(1)] = moving.clock.elapsed() - 1000;
  EXPECT_DOUBLE_EQ(moving.spawnOffset(fixtureIdentity(1)), 0.0);
  EXPECT_FALSE(moving.hasRunningSlides());
}

// Paints one name cell of `row` (selected, on white) and returns the picture.
QImage paintNameCell(const ProcessTreeRow& row) {
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  view->rows.push_back(row);
  view->selectedIdentity = row.identity;
  ProcessTreeTableModel model;
  model.setState(view, AppSettings::builtIn(), true);
  RowVisualState visual;
  visual.motionEnabled = false;
  ProcessRowDelegate delegate(model, visual);
  QImage image(440, 37, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 440, 37);
  delegate.paint(&painter, option, model.index(0, 0));
  return image;
}

TEST(ProcessRowDelegate, GhostRowsAreDrawnAtFortyPercent) {
  const QImage live = paintNameCell(makeTreeRow({.pid = 7}));
  const QImage ghost =
      paintNameCell(makeTreeRow({.pid = 7, .marker = ProcessChangeMarker::terminated}));
  // The selection bar at the left edge: full accent on a live row; on a ghost the selection wash
  // and then the bar are laid over white at 40 % of their opacity.
  const KestrunePalette& p = KestrunePalette::light();
  EXPECT_EQ(live.pixelColor(0, 18).rgb(), p.accent.rgb());
  const QColor faded = ghost.pixelColor(0, 18);
  auto over = [](double base, double top, double alpha) { return base + (top - base) * alpha; };
  const double washAlpha = 0.4 * p.selectionWash.alphaF();
  auto expected = [&](int white, int wash, int accent) {
    return over(over(white, wash, washAlpha), accent, 0.4);
  };
  EXPECT_NEAR(faded.red(), expected(255, p.selectionWash.red(), p.accent.red()), 2);
  EXPECT_NEAR(faded.green(), expected(255, p.selectionWash.green(), p.accent.green()), 2);
  EXPECT_NEAR(faded.blue(), expected(255, p.selectionWash.blue(), p.accent.blue()), 2);
}

}  // namespace
}  // namespace kestrune::app
