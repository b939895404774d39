// Things shown or hidden where only the painted pixels tell: the network chart's inbound and
// outbound bars, the order-locked hint over the table, a spawned row's slide into place and the
// faded header of a column being dragged.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/screens/process_explorer_screen/inspector/history_charts.h"
#include "app/screens/process_explorer_screen/table/order_locked_hint.h"
#include "app/screens/process_explorer_screen/table/process_table_header.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/theme_context.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// `colour` at `opacity` over `under`, as the painter blends it.
QColor over(const QColor& under, const QColor& colour, double opacity) {
  const auto mix = [&](int a, int b) {
    return static_cast<int>(std::lround(a * (1.0 - opacity) + b * opacity));
  };
  return QColor(mix(under.red(), colour.red()), mix(under.green(), colour.green()),
                mix(under.blue(), colour.blue()));
}

// How many pixels of `image` are `colour`, give or take a little rounding.
int pixelsOf(const QImage& image, const QColor& colour) {
  int found = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 2 && std::abs(c.green() - colour.green()) <= 2 &&
          std::abs(c.blue() - colour.blue()) <= 2)
        ++found;
    }
  }
  return found;
}

TEST(ShownPixels, TheNetworkChartPaintsInboundGreenAndOutboundInTheAccent) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const KestrunePalette palette = dark ? KestrunePalette::dark() : KestrunePalette::light();
    NetworkThroughputChart chart;
    applyThemeContext(&chart, palette, false);
    chart.resize(240, 90);
    const QColor in = over(palette.graphSurface, palette.positiveGreen, 0.55);
    const QColor out = over(palette.graphSurface, palette.accent, 0.55);
    const QList<double> busy(30, 800.0);
    const QList<double> idle(30, 0.0);
    struct Case {
      const char* label;
      QList<double> inbound;
      QList<double> outbound;
      bool inShown;
      bool outShown;
    };
    const Case cases[] = {
        {"only inbound", busy, idle, true, false},
        {"only outbound", idle, busy, false, true},
        {"both", busy, busy, true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      chart.setData(c.inbound, c.outbound, 1000.0);
      const QImage image = chart.grab().toImage();
      // Every bar but the latest (painted amber) is a column a few pixels wide and tall.
      EXPECT_EQ(pixelsOf(image, in) > 200, c.inShown) << pixelsOf(image, in);
      EXPECT_EQ(pixelsOf(image, out) > 200, c.outShown) << pixelsOf(image, out);
    }
  }
}

// The table on a recording service and real settings, shown at a fixed size.
class TablePixels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    table = std::make_unique<ProcessTreeTable>(service, *settings);
    table->setLocale(localeFor(AppLocalization::english));
    table->resize(900, 400);
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
  }

  QTemporaryDir directory;
  RecordingProcessService service;
  std::shared_ptr<SettingsServiceImpl> settings;
  std::unique_ptr<ProcessTreeTable> table;
};

class OrderLockedHintPixels : public TablePixels {
 protected:
  void show(bool locked) {
    auto view = makeTreeView(12, 3);
    view->treeLockState.interactionLocked = locked;
    service.publish(view);
    table->setState(view, AppSettings::builtIn());
    QCoreApplication::processEvents();
  }
};

// The hint shows over the table's top right while the order is held, and only then.
TEST_F(OrderLockedHintPixels, TheHintIsPaintedOnlyWhileTheOrderIsHeld) {
  show(false);
  OrderLockedHint* hint = table->orderLockedHint();
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(hint->isVisible());
  show(true);
  ASSERT_TRUE(hint->isVisible());
  const QRect place(hint->mapTo(table.get(), QPoint(0, 0)), hint->size());
  ASSERT_FALSE(place.isEmpty());
  EXPECT_TRUE(table->rect().contains(place)) << "inside the table";
  EXPECT_GT(place.center().x(), table->width() / 2) << "at the right";
  const QImage shown = table->grab(place).toImage();
  show(false);
  EXPECT_FALSE(hint->isVisible());
  const QImage hidden = table->grab(place).toImage();
  // The badge's own pixels: a good share of its box differs from the rows beneath it.
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) differing += shown.pixel(x, y) != hidden.pixel(x, y);
  }
  EXPECT_GT(differing, shown.width() * shown.height() / 4) << differing;
}

// The downward shift (0 to 8 pixels) that best lays `moved` over `still`: the one leaving the
// smallest share of differing pixels. The last pixel row (the divider, which never moves) is left
// out.
int bestShift(const QImage& moved, const QImage& still) {
  int best = -1;
  double bestShare = 2;
  for (int shift = 0; shift <= 8; ++shift) {
    const int rows = std::min(moved.height(), still.height()) - 1 - shift;
    if (rows <= 0) break;
    int differing = 0;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < moved.width(); ++x)
        differing += moved.pixel(x, y + shift) != still.pixel(x, y);
    }
    const double share = static_cast<double>(differing) / (rows * moved.width());
    if (share < bestShare) {
      bestShare = share;
      best = shift;
    }
  }
  return best;
}

class SpawnedRowPixels : public TablePixels {
 protected:
  // Shows rows 1-6 plus the spawned rows `spawned`, with reduce motion as given.
  void show(const QList<std::int64_t>& spawned, bool reduceMotion) {
    auto view = makeTreeView(6);
    for (std::int64_t pid : spawned)
      view->rows.push_back(makeTreeRow({.pid = pid, .marker = ProcessChangeMarker::spawned}));
    table->setState(view, AppSettings::builtIn()->copyWith({.reduceMotion = reduceMotion}));
  }

  // The painted name cell of the row at `index`, painted now.
  QImage nameCell(int index) {
    ProcessTreeTableView& rows = *table->tableView();
    const QRect cell(rows.columnViewportPosition(0), rows.rowViewportPosition(index),
                     rows.columnWidth(0), rows.rowHeight(index));
    return rows.viewport()->grab(cell).toImage();
  }

  // Waits until `ms` milliseconds have passed since `clock` started.
  static bool waitPast(const QElapsedTimer& clock, qint64 ms) {
    return waitUntil([&] { return clock.elapsed() > ms; }, static_cast<int>(ms) + 60000);
  }
};

// A spawned row is first painted 6 pixels low and settles in place once the slide is over; with
// reduce motion it is painted in place from the start.
TEST_F(SpawnedRowPixels, ASpawnedRowSlidesUpIntoPlaceOnlyWithMotion) {
  show({}, false);
  QCoreApplication::processEvents();
  show({7}, false);
  QElapsedTimer clock;
  clock.start();
  const QImage first = nameCell(6);  // the row's first paint starts its slide
  ASSERT_TRUE(
      waitUntil([&] { return !table->tableView()->visualState().hasRunningSlides(); }, 60000))
      << "the slide never ended";
  const QImage settled = nameCell(6);
  // Painted within a few milliseconds of its start, the row is close to 6 pixels low.
  const int shift = bestShift(first, settled);
  EXPECT_GE(shift, 5) << "the spawned row was painted in place at once";
  EXPECT_LE(shift, 6);
  EXPECT_EQ(bestShift(nameCell(6), settled), 0) << "the row moved after its slide";

  show({7, 8}, true);
  clock.restart();
  const QImage still = nameCell(7);
  ASSERT_TRUE(waitPast(clock, kMotionMs + 20));
  EXPECT_EQ(bestShift(still, nameCell(7)), 0) << "the row slid although motion is reduced";
  EXPECT_FALSE(table->tableView()->visualState().hasRunningSlides());
}

// How far a cell's pixels stand out from its background at its top left corner: the largest
// difference of a channel.
int contrastOf(const QImage& cell) {
  const QColor background = cell.pixelColor(3, 3);
  int most = 0;
  for (int y = 0; y < cell.height() - 1; ++y) {
    for (int x = 0; x < cell.width() - 1; ++x) {
      const QColor c = cell.pixelColor(x, y);
      most = std::max({most, std::abs(c.red() - background.red()),
                       std::abs(c.green() - background.green()),
                       std::abs(c.blue() - background.blue())});
    }
  }
  return most;
}

// While a column's header is dragged away, the header left in its place is drawn faded (at a bit
// under half its strength), and at full strength again once the drag ends.
TEST_F(TablePixels, TheHeaderOfADraggedColumnFadesInPlaceUntilTheDragEnds) {
  table->tableView()->installHeader(new ProcessTableHeader(*table));  // as the screen does
  table->setState(makeTreeView(10), AppSettings::builtIn()->copyWith(
                                        {.visibleColumns = QStringList{"name", "pid", "cpu"}}));
  QCoreApplication::processEvents();
  auto* header = dynamic_cast<ProcessTableHeader*>(table->tableView()->horizontalHeader());
  ASSERT_NE(header, nullptr);
  QWidget* strip = header->viewport();
  const auto cell = [&](int logical) {
    return QRect(header->sectionViewportPosition(logical), 0, header->sectionSize(logical),
                 header->height());
  };
  const auto cpuCell = [&] { return strip->grab(cell(2)).toImage(); };
  const int before = contrastOf(cpuCell());
  ASSERT_GT(before, 60) << "the label was not painted";

  const QPoint grab = cell(2).center();
  QTest::mousePress(strip, Qt::LeftButton, {}, grab);
  QTest::mouseMove(strip, grab - QPoint(30, 0));
  // Far over the name column, so the dragged image is nowhere near the cell left behind.
  QTest::mouseMove(strip, QPoint(cell(0).left() + 40, header->height() / 2));
  ASSERT_EQ(header->draggedColumnId(), "cpu") << "no drag started";
  const int dragged = contrastOf(cpuCell());
  EXPECT_GT(dragged, before * 0.3) << dragged << " of " << before << ": hidden, not faded";
  EXPECT_LT(dragged, before * 0.6) << dragged << " of " << before << ": not faded";

  QTest::mouseRelease(strip, Qt::LeftButton, {}, grab);
  EXPECT_TRUE(header->draggedColumnId().isEmpty());
  const int after = contrastOf(cpuCell());
  EXPECT_GT(after, before * 0.9) << after << " of " << before << ": still faded";
}

}  // namespace
}  // namespace kestrune::app
