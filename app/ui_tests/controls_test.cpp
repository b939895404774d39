/*
 * Drives the app's controls with real mouse and key events on a shown, white, light-themed window,
 * and checks both behaviour (callbacks, focus, whether a menu is open) and pixels read from grabs.
 * Each test adds controls as children of the fixture's window, calls show() to wait until the
 * window is exposed and active, then uses look() to grab a control as drawn over the page.
 * Expected colours are computed with onWhite and over and compared with near, which allows a small
 * per-channel tolerance for anti-aliasing. PopupTest extends the fixture with a popup button and a
 * separate button below it that counts taps.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "app/components/focus_glow_overlay.h"
#include "app/components/ks_button.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_live_dot.h"
#include "app/components/ks_menu.h"
#include "app/components/ks_popup_button.h"
#include "app/components/ks_search_field.h"
#include "app/components/ks_segmented_button.h"
#include "app/components/ks_switch.h"
#include "app/components/ks_tab_bar.h"
#include "app/tests/test_support.h"
#include "app/theme/fonts.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// Upper bound in milliseconds for waits on transitions, glows and caret blinks.
constexpr int kSettleMs = 3000;

// A shown window on a plain white page, in the light palette.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerKestruneFonts();
    window.setAutoFillBackground(true);
    // The theme is applied first and then only the Window role is set to white, so the colour
    // helpers can assume a white page behind every control.
    applyThemeContext(&window, KestrunePalette::light(), true);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.resize(400, 300);
  }

  // Call this after children are added. Because ASSERT inside a void helper only returns from the
  // helper, a failed wait lets the test body carry on.
  void show() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testing::liveDeadlineMs()));
  }

  // The widget as drawn over the page.
  QImage look(const QWidget* widget) {
    // Grabs a region of the window rather than the widget itself, so any translucent part shows
    // the white page beneath it.
    return window.grab(QRect(widget->mapTo(&window, QPoint()), widget->size())).toImage();
  }

  // Sends a synthetic enter event at (2, 2) straight to the widget without moving the real cursor,
  // which runs the widget's hover handling.
  static void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(widget, &enter);
  }

  QWidget window;
};

// The colour `over` at opacity `alpha` on white.
QColor onWhite(const QColor& over, double alpha) {
  // Plain alpha blend toward 255 per channel. For example, a channel of 100 at alpha 0.45 gives
  // 255 + (100 - 255) * 0.45 = 185.25, which rounds to 185.
  auto c = [alpha](int v) { return static_cast<int>(std::lround(255 + (v - 255) * alpha)); };
  return QColor(c(over.red()), c(over.green()), c(over.blue()));
}

// The tolerance is per channel and inclusive; alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The darkest pixel (lowest sum of channels) in the middle of `image`: the glyph's full ink.
QColor darkest(const QImage& image) {
  // Starting from white means an image with no darker pixel returns white. Only the central half
  // in each direction is searched, so for a 28-pixel-wide image x runs from 7 to 20, and edge
  // pixels are never considered.
  QColor best(Qt::white);
  for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
    for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
      const QColor c = image.pixelColor(x, y);
      // A strict less-than keeps the first pixel found on a tie.
      if (c.red() + c.green() + c.blue() < best.red() + best.green() + best.blue()) best = c;
    }
  }
  return best;
}

TEST_F(ControlsTest, IconButtonWithoutActionIsInertButAnActiveOneKeepsItsWash) {
  const KestrunePalette& p = KestrunePalette::light();
  auto* plain = new KsIconButton(&window);
  auto* active = new KsIconButton(&window);
  for (KsIconButton* b : {plain, active}) b->setIcon(QStringLiteral("filled/push_pin"));
  active->move(40, 0);
  active->setActive(true);
  int presses = 0;
  plain->setOnPressed([&] { ++presses; });
  // Clearing the handler with an empty function has to make the button inert again, which the
  // checks below show: no presses, no focus and a NoFocus policy.
  plain->setOnPressed({});
  show();

  QTest::mouseClick(plain, Qt::LeftButton);
  QTest::keyClick(plain, Qt::Key_Return);
  QTest::keyClick(plain, Qt::Key_Space);
  EXPECT_EQ(presses, 0);
  EXPECT_FALSE(plain->hasFocus());
  EXPECT_EQ(plain->focusPolicy(), Qt::NoFocus);

  hover(plain);
  // Nothing should move; a transition that did start is waited out, so its end look is checked.
  ASSERT_TRUE(testing::waitUntil([&] { return !plain->transitioning(); }, kSettleMs));
  QImage image = look(plain);
  // No wash: the page shows through beside the glyph; the glyph is muted at 0.45.
  EXPECT_EQ(image.pixelColor(14, 1), QColor(Qt::white));
  EXPECT_TRUE(near(darkest(image), onWhite(p.textMuted, 0.45)))
      << darkest(image).name().toStdString();

  image = look(active);
  // The active button's wash there must match the accent wash blended on white at its own alpha.
  EXPECT_TRUE(near(image.pixelColor(14, 1), onWhite(p.accentWash, p.accentWash.alphaF())))
      << image.pixelColor(14, 1).name().toStdString();
}

TEST_F(ControlsTest, IconButtonDisabledAsAWidgetLooksAndActsDisabledAndRepaints) {
  const KestrunePalette& p = KestrunePalette::light();
  auto* button = new KsIconButton(&window);
  button->setIcon(QStringLiteral("outlined/expand_less"));
  int presses = 0;
  button->setOnPressed([&] { ++presses; });
  show();
  // An icon button disabled as a widget is expected to draw its glyph in the same muted colour as
  // an inert one.
  const QColor muted = onWhite(p.textMuted, 0.45);
  EXPECT_TRUE(
      testing::waitUntil([&] { return near(darkest(look(button)), p.textSecondary); }, kSettleMs));

  // Disabling through QWidget, not through the press handler, must drop pressability and the
  // pointing cursor.
  button->setEnabled(false);
  EXPECT_FALSE(button->isPressable());
  EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(testing::waitUntil([&] { return near(darkest(look(button)), muted); }, kSettleMs))
      << darkest(look(button)).name().toStdString();
  hover(button);
  QTest::mouseClick(button, Qt::LeftButton);
  // Waiting for any transition to end makes sure the check reads the final look, not a frame in
  // the middle of a fade.
  ASSERT_TRUE(testing::waitUntil([&] { return !button->transitioning(); }, kSettleMs));
  EXPECT_EQ(look(button).pixelColor(14, 1), QColor(Qt::white)) << "no hover plate";
  EXPECT_EQ(presses, 0);

  // Re-enabling restores the cursor and the glyph colour, and the handler that is still installed
  // fires on the next click.
  button->setEnabled(true);
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(
      testing::waitUntil([&] { return near(darkest(look(button)), p.textSecondary); }, kSettleMs));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
}

TEST_F(ControlsTest, SearchFieldCaretIsDrawnInTheAccent) {
  const KestrunePalette& p = KestrunePalette::light();
  auto* field = new KsSearchField(&window);
  field->resize(240, 32);
  show();
  QTest::mouseClick(field->lineEdit(), Qt::LeftButton);
  ASSERT_TRUE(field->lineEdit()->hasFocus());
  QTest::keyClicks(field->lineEdit(), QStringLiteral("ab"));
  // Scans every pixel of the line edit for one within 6 per channel of the accent.
  auto accentShown = [&] {
    const QImage image = look(field->lineEdit());
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (near(image.pixelColor(x, y), p.accent, 6)) return true;
      }
    }
    return false;
  };
  // The caret blinks: it shows in the accent within a blink or two.
  EXPECT_TRUE(testing::waitUntil(accentShown, kSettleMs));
  // One event pass after the focus is lost is enough for the repaint, after which no accent pixel
  // may remain.
  field->lineEdit()->clearFocus();
  QApplication::processEvents();
  EXPECT_FALSE(accentShown()) << "no caret without focus";
}

TEST_F(ControlsTest, ActiveIconButtonShowsItsActiveGlyphInAccent) {
  const KestrunePalette& p = KestrunePalette::light();
  auto* button = new KsIconButton(&window);
  button->setIcon(QStringLiteral("outlined/push_pin"));
  button->setActiveIcon(QStringLiteral("filled/push_pin"));
  button->setOnPressed([] {});
  button->setActive(true);
  show();
  // currentIcon follows the active flag. The darkest pixel follows it too: the accent while active
  // and textSecondary while not, within 2 per channel.
  EXPECT_EQ(button->currentIcon(), QStringLiteral("filled/push_pin"));
  EXPECT_TRUE(
      testing::waitUntil([&] { return near(darkest(look(button)), p.accent, 2); }, kSettleMs));
  button->setActive(false);
  EXPECT_EQ(button->currentIcon(), QStringLiteral("outlined/push_pin"));
  EXPECT_TRUE(testing::waitUntil([&] { return near(darkest(look(button)), p.textSecondary, 2); },
                                 kSettleMs));
}

TEST_F(ControlsTest, ButtonsActOnTapAndKeysWithoutTakingFocusFromAClick) {
  auto* table = new QLineEdit(&window);  // stands for the table that holds the focus
  auto* button = new KsButton(&window);
  auto* toggle = new KsSwitch(&window);
  button->setLabel(QStringLiteral("1000 ms"));
  button->move(0, 40);
  toggle->move(0, 80);
  int presses = 0;
  std::vector<bool> toggles;
  button->setOnPressed([&] { ++presses; });
  toggle->setOnToggled([&](bool on) { toggles.push_back(on); });
  show();
  // The line edit holds the focus before the clicks, so the test can see whether a click takes it
  // away.
  table->setFocus();
  ASSERT_TRUE(table->hasFocus());

  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(toggles, std::vector<bool>{true});
  EXPECT_TRUE(table->hasFocus());
  // A press that leaves before the release is no tap.
  QTest::mousePress(button, Qt::LeftButton);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(presses, 1);

  // Tab from the line edit reaches the button because it was created right after it. Focus that
  // arrives from the keyboard shows the glow.
  QTest::keyClick(table, Qt::Key_Tab);
  ASSERT_TRUE(button->hasFocus());
  EXPECT_TRUE(button->focusShown());
  QTest::keyClick(button, Qt::Key_Return);
  QTest::keyClick(button, Qt::Key_Space);
  // Return and Space each count as one press: the 1 from the click plus these 2 gives 3.
  EXPECT_EQ(presses, 3);
  // The glow is drawn by the window's overlay, outside the button.
  FocusGlowOverlay* overlay = FocusGlowOverlay::of(&window);
  ASSERT_NE(overlay, nullptr);
  // A point 2 pixels above the button's top centre, outside the button, so anything drawn there
  // comes from the overlay.
  const QPoint beside = button->mapTo(&window, QPoint(button->width() / 2, -2));
  EXPECT_TRUE(testing::waitUntil(
      [&] { return window.grab().toImage().pixelColor(beside) != QColor(Qt::white); }, kSettleMs));
  // Tab moves the focus on to the switch. Space then toggles the switch back off and appends
  // false.
  QTest::keyClick(button, Qt::Key_Tab);
  EXPECT_TRUE(toggle->hasFocus());
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_EQ(toggles, (std::vector<bool>{true, false}));
  // Once the button has lost focus, the point beside it must turn white again as the glow goes
  // away.
  EXPECT_TRUE(testing::waitUntil(
      [&] { return window.grab().toImage().pixelColor(beside) == QColor(Qt::white); }, kSettleMs));
}

class PopupTest : public ControlsTest {
 protected:
  // Builds a popup button with two entries around a KsButton face, and a separate counting button
  // at (200, 200) well clear of the menu's position, then shows the window.
  void SetUp() override {
    ControlsTest::SetUp();
    auto* face = new KsButton;
    face->setLabel(QStringLiteral("1000 ms"));
    button = new KsPopupButton(face, &window);
    button->resize(face->sizeHint());
    button->setEntries({{500, QStringLiteral("500 ms")}, {1000, QStringLiteral("1000 ms")}});
    button->setOnSelected([this](const QVariant& value) {
      picked.push_back(value.toInt());
      // Records whether the menu was still open when the callback ran, so the order of closing and
      // calling back can be checked.
      openWhenPicked = button->isMenuOpen();
    });
    below = new KsButton(&window);
    below->setLabel(QStringLiteral("below"));
    below->setOnPressed([this] { ++belowTaps; });
    below->setGeometry(200, 200, 120, 32);
    show();
  }

  KsPopupButton* button = nullptr;
  KsButton* below = nullptr;
  std::vector<int> picked;
  // Starts true, so a callback that never runs cannot pass the check that the menu closed first.
  bool openWhenPicked = true;
  int belowTaps = 0;
};

TEST_F(PopupTest, PickClosesTheMenuBeforeTheCallback) {
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->isMenuOpen());
  KsPopupSurface* menu = button->menu();
  ASSERT_EQ(menu->rows().size(), 2);
  // The card is 180 pixels wide and opens with its top-left corner 4 pixels below the button's
  // bottom-left corner, in global coordinates.
  EXPECT_EQ(menu->width(), 180);
  EXPECT_EQ(menu->geometry().topLeft(), button->mapToGlobal(QPoint(0, button->height() + 4)));
  QTest::mouseClick(menu->rows()[0], Qt::LeftButton);
  // Row 0 is the first entry, whose value is 500.
  EXPECT_EQ(picked, std::vector<int>{500});
  EXPECT_FALSE(openWhenPicked);
  EXPECT_FALSE(button->isMenuOpen());
}

TEST_F(PopupTest, ClickOutsideClosesAndReachesTheWidgetBelowAndTheFaceOnlyCloses) {
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->isMenuOpen());
  // The press closes the menu and is passed on to the widget below, which then sees the release.
  QTest::mousePress(button->menu(), Qt::LeftButton, {},
                    button->menu()->mapFromGlobal(below->mapToGlobal(QPoint(10, 10))));
  EXPECT_FALSE(button->isMenuOpen());
  QCoreApplication::processEvents();
  QTest::mouseRelease(below, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(belowTaps, 1);

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->isMenuOpen());
  // A press on the face while the menu is open only closes it; the release that follows on the
  // face must neither reopen it nor pick an entry.
  QTest::mousePress(button->menu(), Qt::LeftButton, {},
                    button->menu()->mapFromGlobal(button->mapToGlobal(QPoint(5, 5))));
  EXPECT_FALSE(button->isMenuOpen());
  QCoreApplication::processEvents();
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
  QCoreApplication::processEvents();
  EXPECT_FALSE(button->isMenuOpen());
  EXPECT_TRUE(picked.empty());
  // A popup button with no entries opens nothing.
  button->setEntries({});
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(button->isMenuOpen());
}

TEST_F(PopupTest, KeyboardOpensMovesAndPicks) {
  // The focus is given with a Tab reason so that the key presses go to the button.
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  ASSERT_TRUE(button->isMenuOpen());
  KsPopupSurface* menu = button->menu();
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);  // wraps round to the first row
  EXPECT_EQ(menu->currentRow(), 0);
  // Up from row 0 wraps to row 1, the 1000 ms entry, which Return then picks.
  QTest::keyClick(menu, Qt::Key_Up);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(picked, std::vector<int>{1000});
  EXPECT_FALSE(button->isMenuOpen());

  QTest::keyClick(button, Qt::Key_Space);
  ASSERT_TRUE(button->isMenuOpen());
  // Escape closes without picking, so picked still holds a single value.
  QTest::keyClick(button->menu(), Qt::Key_Escape);
  EXPECT_FALSE(button->isMenuOpen());
  EXPECT_EQ(picked.size(), 1u);
}

// `over` drawn on the opaque `base`, as a painter composes it.
QColor over(const QColor& top, const QColor& base) {
  // The same blend as onWhite but over any opaque base. For example, 0 at alpha 0.5 over 200 gives
  // 100.
  const double a = top.alphaF();
  auto mix = [a](int t, int b) { return static_cast<int>(std::lround(b + (t - b) * a)); };
  return QColor(mix(top.red(), base.red()), mix(top.green(), base.green()),
                mix(top.blue(), base.blue()));
}

// The card is rounded with clear corners where the desktop composites windows, and square and
// opaque to its corners where it does not (X11 without a compositing manager shows clear pixels
// black), in either theme.
TEST_F(PopupTest, CardCornersAreClearOnlyWhereTheDesktopComposites) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const KestrunePalette& p = dark ? KestrunePalette::dark() : KestrunePalette::light();
    // The theme is re-applied to the window on each pass so that the card is drawn in the palette
    // under test.
    applyThemeContext(&window, p, true);
    for (const bool rounded : {true, false}) {
      SCOPED_TRACE(rounded ? "rounded" : "square");
      QTest::mouseClick(button, Qt::LeftButton);
      KsPopupSurface* card = button->menu();
      ASSERT_NE(card, nullptr);
      // The offscreen platform draws what it is given.
      EXPECT_TRUE(card->isRounded()) << "a new card asks the desktop";
      // Forcing the shape overrides what the desktop reported, so both shapes are tested on the
      // same platform. The translucent attribute must follow the flag.
      card->setRounded(rounded);
      EXPECT_EQ(card->testAttribute(Qt::WA_TranslucentBackground), rounded);
      const QImage image = card->grab().toImage();
      const int right = image.width() - 1;
      const int bottom = image.height() - 1;
      // The hairline edge over the panel surface, opaque.
      const QColor edge = over(p.hairline, p.panelSurface);
      for (const QPoint corner :
           {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
        const QColor c = image.pixelColor(corner);
        if (rounded) {
          EXPECT_EQ(c.alpha(), 0) << corner.x() << ',' << corner.y();
        } else {
          EXPECT_EQ(c.alpha(), 255) << corner.x() << ',' << corner.y();
          // The sum of the three channel differences, not each channel on its own, is held to at
          // most 3.
          EXPECT_LE(std::abs(c.red() - edge.red()) + std::abs(c.green() - edge.green()) +
                        std::abs(c.blue() - edge.blue()),
                    3)
              << corner.x() << ',' << corner.y() << ' ' << c.name().toStdString();
        }
      }
      // Inside the edge the card is the panel surface either way.
      EXPECT_EQ(image.pixelColor(2, image.height() / 2).rgb(), p.panelSurface.rgb());
      // Closing the card at the end of each pass means the next click opens a new one, which is
      // why every pass sees a card that is rounded at first.
      button->hideMenu();
    }
  }
}

TEST(PlainToolTip, MarkupInOutsideTextShowsAsWritten) {
  // The text mixes a tag, an ampersand and bold markup. The wrapped tip must be taken as rich text
  // yet render back to exactly these characters, and an empty input gives an empty tip.
  const QString text = QStringLiteral("<img src=/etc/passwd> & <b>bold</b>");
  const QString tip = plainToolTip(text);
  ASSERT_TRUE(Qt::mightBeRichText(tip));
  QTextDocument document;
  document.setHtml(tip);
  EXPECT_EQ(document.toPlainText(), text);
  EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

TEST_F(ControlsTest, SearchFieldClearButtonFollowsTheTextOrItsOwnersRule) {
  auto* field = new KsSearchField(&window);
  field->resize(240, 32);
  std::vector<QString> changes;
  field->setOnChanged([&](const QString& text) { changes.push_back(text); });
  show();
  // The clear button starts hidden for an empty field and shows as soon as there is any text.
  EXPECT_FALSE(field->clearButton()->isVisible());
  QTest::mouseClick(field->lineEdit(), Qt::LeftButton);
  EXPECT_TRUE(field->lineEdit()->hasFocus());  // a text field takes focus on a click
  QTest::keyClick(field->lineEdit(), Qt::Key_A);
  EXPECT_TRUE(field->clearButton()->isVisible());
  QTest::keyClick(field->lineEdit(), Qt::Key_B);
  QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
  QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
  EXPECT_FALSE(field->clearButton()->isVisible());
  // onChanged fires once per edit, including the final empty text.
  EXPECT_EQ(changes, (std::vector<QString>{"a", "ab", "a", ""}));

  // Without on-clear the clear button reports an empty text; the owner then clears the field.
  field->setText(QStringLiteral("sshd"));
  changes.clear();
  // With no on-clear handler, the click reports an empty text but leaves the field's own text
  // unchanged.
  QTest::mouseClick(field->clearButton(), Qt::LeftButton);
  EXPECT_EQ(changes, std::vector<QString>{QString()});
  EXPECT_EQ(field->text(), QStringLiteral("sshd"));
  int clears = 0;
  // Once on-clear is set, the click goes to that handler instead.
  field->setOnClear([&] { ++clears; });
  QTest::mouseClick(field->clearButton(), Qt::LeftButton);
  EXPECT_EQ(clears, 1);

  // The owner's rule: shown for a published filter even while the field is empty.
  bool published = true;
  field->setText(QString());
  // Setting the rule applies it at once, even to an empty field, but a later change in the value
  // it reads needs refreshClearButton to take effect.
  field->setClearButtonRule([&] { return published; });
  EXPECT_TRUE(field->clearButton()->isVisible());
  published = false;
  field->refreshClearButton();
  EXPECT_FALSE(field->clearButton()->isVisible());
}

TEST_F(ControlsTest, TabBarWithoutIndexShowsTheFirstTabAndIgnoresTaps) {
  auto* bar = new KsTabBar(&window);
  bar->resize(400, 35);
  bar->setLabels(
      {QStringLiteral("Overview"), QStringLiteral("Details"), QStringLiteral("Network")});
  show();
  // With no KsTabIndex the first tab shows as selected and a tap changes nothing.
  EXPECT_TRUE(bar->tabs()[0]->isSelected());
  QTest::mouseClick(bar->tabs()[2], Qt::LeftButton);
  EXPECT_TRUE(bar->tabs()[0]->isSelected());
  EXPECT_FALSE(bar->tabs()[2]->isSelected());

  KsTabIndex index(3);
  // Once an index is attached, a tap writes to it, and the bar follows changes made to the index
  // from outside.
  bar->setTabIndex(&index);
  QTest::mouseClick(bar->tabs()[2], Qt::LeftButton);
  EXPECT_EQ(index.currentIndex(), 2);
  EXPECT_TRUE(bar->tabs()[2]->isSelected());
  EXPECT_FALSE(bar->tabs()[0]->isSelected());
  index.setCurrentIndex(1);
  EXPECT_TRUE(bar->tabs()[1]->isSelected());
}

TEST_F(ControlsTest, ANarrowTabBarScrollsTheSelectedTabIntoView) {
  auto* bar = new KsTabBar(&window);
  bar->resize(200, 35);
  bar->setLabels({QStringLiteral("Overview"), QStringLiteral("Details"), QStringLiteral("Network"),
                  QStringLiteral("Files & Sockets")});
  KsTabIndex index(4);
  bar->setTabIndex(&index);
  show();
  // Precondition: the tabs must not fit in 200 pixels, otherwise scrolling is never exercised.
  ASSERT_GT(bar->sizeHint().width(), bar->width());
  // A tab counts as in view only when its whole geometry lies inside the bar's rectangle.
  const auto wholeInBar = [&](int i) {
    return QRect(QPoint(0, 0), bar->size()).contains(bar->tabs()[i]->geometry());
  };
  EXPECT_TRUE(wholeInBar(0));
  EXPECT_FALSE(wholeInBar(3));
  // The order 3, 1, 0 goes to the far end and back, so scrolling is checked in both directions.
  for (const int i : {3, 1, 0}) {
    index.setCurrentIndex(i);
    EXPECT_TRUE(wholeInBar(i)) << "tab " << i;
  }
  EXPECT_EQ(bar->tabs()[0]->x(), 10) << "back at the start, the lead gap shows again";
}

TEST_F(ControlsTest, SegmentedButtonHandsBackTheTappedValue) {
  auto* segments = new KsSegmentedButton(&window);
  segments->setLabelFunction([](const QVariant& v) {
    return v.toInt() == 0 ? QStringLiteral("Subtree") : QStringLiteral("Process");
  });
  segments->setValues({0, 1});
  segments->setSelected(0);
  std::vector<int> picked;
  // The owner rebuilds the segments from inside the callback, as a view rebuilt on publish does.
  segments->setOnSelected([&](const QVariant& v) {
    picked.push_back(v.toInt());
    segments->setValues({0, 1});
    segments->setSelected(v);
  });
  show();
  QTest::mouseClick(segments->segments()[1], Qt::LeftButton);
  EXPECT_EQ(picked, std::vector<int>{1});
  // After the rebuild inside the callback, segment 1 must still be the selected one and segment 0
  // must not.
  EXPECT_TRUE(segments->segments()[1]->isSelected());
  EXPECT_FALSE(segments->segments()[0]->isSelected());
}

TEST_F(ControlsTest, MenuMarksDestructiveEntriesInTheDangerColour) {
  // Probe exposes the protected initStyleOption, so the test can read the text colour the menu
  // gives the style for each action.
  class Probe : public KsMenu {
   public:
    using KsMenu::KsMenu;
    QColor textOf(QAction* action) {
      QStyleOptionMenuItem option;
      initStyleOption(&option, action);
      return option.palette.color(QPalette::Text);
    }
  };
  Probe menu(&window);
  QAction* terminate = menu.addAction(QStringLiteral("Terminate Process"));
  QAction* kill = menu.addAction(QStringLiteral("Force Kill Process"));
  KsMenu::setDestructive(kill, true);
  // An ordinary action keeps the primary text colour, and only the one marked destructive takes
  // the danger red.
  EXPECT_EQ(menu.textOf(terminate), KestrunePalette::light().textPrimary);
  EXPECT_EQ(menu.textOf(kill), KestrunePalette::light().dangerRed);
}

// A menu is rounded with clear corners where the desktop composites windows, and square and opaque
// to its corners where it does not (X11 without a compositing manager shows clear pixels black).
TEST_F(ControlsTest, MenuCornersAreClearOnlyWhereTheDesktopComposites) {
  const KestrunePalette& p = KestrunePalette::light();
  // The offscreen platform draws what it is given.
  EXPECT_TRUE(KsMenu::desktopShowsTranslucency());
  for (const bool rounded : {true, false}) {
    SCOPED_TRACE(rounded ? "rounded" : "square");
    KsMenu menu(&window);
    // Each new menu starts rounded on this platform; setRounded then forces the shape under test.
    EXPECT_TRUE(menu.isRounded()) << "a new menu asks the desktop";
    menu.addAction(QStringLiteral("Copy PID 42"));
    menu.setRounded(rounded);
    EXPECT_EQ(menu.testAttribute(Qt::WA_TranslucentBackground), rounded);
    // Popping the menu up gets it exposed and laid out before it is grabbed.
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage image = menu.grab().toImage();
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
      const QColor c = image.pixelColor(corner);
      if (rounded) {
        EXPECT_EQ(c.alpha(), 0) << corner.x() << ',' << corner.y();
      } else {
        // The edge's colour over the surface, as along the middle of the left edge.
        EXPECT_EQ(c.alpha(), 255) << corner.x() << ',' << corner.y();
        // Square corners must match the middle of the left edge pixel for pixel, so each corner
        // shows the edge colour rather than a clear pixel or a surface pixel.
        EXPECT_EQ(c.rgba(), image.pixelColor(0, image.height() / 2).rgba());
      }
    }
    // Inside the edge the card is the panel surface either way.
    EXPECT_EQ(image.pixelColor(2, image.height() / 2).rgb(), p.panelSurface.rgb());
    menu.close();
  }
}

}  // namespace
}  // namespace kestrune::app
