// Things shown or hidden where only the painted pixels tell: the network chart's inbound and
// outbound bars and the order-locked hint over the table.

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/screens/process_explorer_screen/inspector/history_charts.h"
#include "app/screens/process_explorer_screen/table/order_locked_hint.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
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

class OrderLockedHintPixels : public ::testing::Test {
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

  void show(bool locked) {
    auto view = makeTreeView(12, 3);
    view->treeLockState.interactionLocked = locked;
    service.publish(view);
    table->setState(view, AppSettings::builtIn());
    QCoreApplication::processEvents();
  }

  QTemporaryDir directory;
  RecordingProcessService service;
  std::shared_ptr<SettingsServiceImpl> settings;
  std::unique_ptr<ProcessTreeTable> table;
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

}  // namespace
}  // namespace kestrune::app
