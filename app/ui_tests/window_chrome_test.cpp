/*
 * Checks a frameless window's drawn chrome against the real window manager. ChromeWindow puts the
 * buttons above a stretching area, attaches a drag area to it, hides the title bar, sets a
 * 1180×760 size and shows the window. Each test builds its own ChromeWindow and drives it with
 * synthetic mouse events or direct manager calls.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "app/app/window_buttons.h"
#include "app/app/window_drag_area.h"
#include "runtime/plugins/window_manager_plugin.h"

namespace kestrune::app {
namespace {

// A frameless window with the real window manager, the window buttons and an empty drag area.
struct ChromeWindow {
  ChromeWindow() {
    auto* layout = new QVBoxLayout(&window);
    buttons = new WindowButtons(&manager, &window);
    area = new QWidget(&window);
    layout->addWidget(buttons);
    // Stretch factor 1 gives the area all the height the buttons leave.
    layout->addWidget(area, 1);
    // Not stored; the test reaches it only through events sent to area.
    new WindowDragArea(area, &manager);
    manager.setTitleBarStyle(runtime::TitleBarStyle::hidden);
    manager.setSize(QSize(1180, 760));
    manager.show();
  }

  // The point is in the buttons widget's own coordinates, which the QTest calls on chrome.buttons
  // expect.
  QPoint centreOf(WindowButtons::Button button) const {
    return buttons->buttonRect(button).center().toPoint();
  }

  QWidget window;
  // Declared after window, so the manager is built once window exists and destroyed before it.
  runtime::WindowManager manager{&window, std::make_shared<runtime::ScreenInformation>()};
  WindowButtons* buttons = nullptr;
  QWidget* area = nullptr;
};

TEST(WindowChrome, ButtonsMaximiseMinimiseAndClose) {
  ChromeWindow chrome;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chrome.window));
  EXPECT_TRUE(chrome.window.windowFlags().testFlag(Qt::FramelessWindowHint));

  QTest::mouseClick(chrome.buttons, Qt::LeftButton, {},
                    chrome.centreOf(WindowButtons::Button::maximize));
  EXPECT_TRUE(chrome.window.isMaximized());
  QTest::mouseClick(chrome.buttons, Qt::LeftButton, {},
                    chrome.centreOf(WindowButtons::Button::maximize));
  EXPECT_FALSE(chrome.window.isMaximized());

  // A press that leaves the button before the release does nothing.
  QTest::mousePress(chrome.buttons, Qt::LeftButton, {},
                    chrome.centreOf(WindowButtons::Button::close));
  QTest::mouseRelease(chrome.buttons, Qt::LeftButton, {},
                      chrome.centreOf(WindowButtons::Button::maximize));
  EXPECT_TRUE(chrome.window.isVisible());

  QTest::mouseClick(chrome.buttons, Qt::LeftButton, {},
                    chrome.centreOf(WindowButtons::Button::minimize));
  EXPECT_TRUE(chrome.window.isMinimized());
  // Restored through the manager, not through a click.
  chrome.manager.restore();
  EXPECT_FALSE(chrome.window.isMinimized());

  QTest::mouseClick(chrome.buttons, Qt::LeftButton, {},
                    chrome.centreOf(WindowButtons::Button::close));
  EXPECT_FALSE(chrome.window.isVisible());
}

TEST(WindowChrome, DoubleClickOnEmptySpaceMaximisesAndRestores) {
  ChromeWindow chrome;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chrome.window));
  QTest::mouseDClick(chrome.area, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_TRUE(chrome.window.isMaximized());
  QTest::mouseDClick(chrome.area, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_FALSE(chrome.window.isMaximized());
}

// With the 1180×760 size, the left band is x 0–5 (so 6 misses) and the right band is x 1174–1179
// (1180 − 6, so 1173 misses). y 759 is the last row, on the bottom edge. A corner point reports
// both of its edges.
TEST(WindowChrome, TheSixPixelBandAlongEachEdgeResizes) {
  ChromeWindow chrome;
  const struct {
    QPoint pos;
    Qt::Edges edges;
  } cases[] = {
      {{2, 2}, Qt::LeftEdge | Qt::TopEdge},
      {{5, 380}, Qt::LeftEdge},
      {{6, 380}, {}},
      {{600, 380}, {}},
      {{1174, 380}, Qt::RightEdge},
      {{1173, 380}, {}},
      {{600, 759}, Qt::BottomEdge},
      {{1179, 759}, Qt::RightEdge | Qt::BottomEdge},
  };
  for (const auto& c : cases) {
    // The position is streamed into the failure message, so a failing case names itself.
    EXPECT_EQ(chrome.manager.resizeEdgesAt(c.pos), c.edges) << c.pos.x() << "," << c.pos.y();
  }
  // A maximised or full-screen window has no edges to drag.
  chrome.manager.maximize();
  EXPECT_EQ(chrome.manager.resizeEdgesAt({2, 2}), Qt::Edges());
  // Unmaximised first, so that the full-screen case is checked on its own.
  chrome.manager.unmaximize();
  chrome.manager.setFullScreen(true);
  EXPECT_EQ(chrome.manager.resizeEdgesAt({2, 2}), Qt::Edges());
}

}  // namespace
}  // namespace kestrune::app
