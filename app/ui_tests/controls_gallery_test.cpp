/*
 * Builds one themed page with every control in its notable states, opens a popup card and a
 * context menu beside it, and pastes grabs of both next to the page in a single image. The test
 * runs this once per palette, light then dark, and only checks that an image came out; saving
 * depends on the environment variable. Order matters inside the gallery function: the window must
 * be active and the button's focus glow fully in before the base grab, and both popups must be
 * open before they are grabbed. Both popups are closed again before the image is returned.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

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
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// Every control in its states on one page; with KESTRUNE_SCREENSHOT_DIR set the page (light and
// dark, an open popup card and a context menu pasted beside it) is written there for a look by eye.
QImage galleryImage(const KestrunePalette& palette) {
  QWidget page;
  page.setAutoFillBackground(true);
  applyThemeContext(&page, palette, true);
  auto* grid = new QVBoxLayout(&page);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setSpacing(12);

  // Each call appends a fresh horizontal row to the page's vertical layout and returns it, so rows
  // appear top to bottom in the order they are requested.
  auto row = [&] {
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    grid->addLayout(line);
    return line;
  };
  QHBoxLayout* icons = row();
  // One entry per icon-button state; side and size go straight to setSizes, and activeIcon is
  // passed on even when it is empty.
  struct IconCase {
    const char* icon;
    const char* activeIcon;
    bool pressable;
    bool active;
    int side;
    int size;
  } iconCases[] = {{"outlined/view_sidebar", "", true, false, 28, 17},
                   {"outlined/push_pin", "filled/push_pin", true, true, 24, 14},
                   {"filled/lock", "", false, true, 28, 17},
                   {"filled/system_update", "", false, false, 28, 17},
                   {"filled/chevron_right", "", true, false, 22, 17},
                   {"filled/add", "", true, false, 22, 14}};
  for (const IconCase& c : iconCases) {
    auto* b = new KsIconButton;
    b->setIcon(QString::fromLatin1(c.icon));
    b->setActiveIcon(QString::fromLatin1(c.activeIcon));
    // An empty lambda is enough: having a handler is what makes the button respond, so the cases
    // with pressable false get none and draw as inert.
    if (c.pressable) b->setOnPressed([] {});
    b->setActive(c.active);
    b->setSizes(c.side, c.size);
    icons->addWidget(b);
  }
  icons->addWidget(new KsIconButtonProxy);
  // The three live dots show the live, default and locked states side by side.
  auto* dots = new KsLiveDot;
  dots->setLive(true);
  icons->addWidget(dots);
  icons->addWidget(new KsLiveDot);
  auto* locked = new KsLiveDot;
  locked->setLocked(true);
  icons->addWidget(locked);
  icons->addWidget(new KsLogoMark);
  icons->addStretch();

  QHBoxLayout* buttons = row();
  auto* focused = new KsButton;
  focused->setLabel(QStringLiteral("Close"));
  focused->setOnPressed([] {});
  buttons->addWidget(focused);
  auto* polling = new KsButton;
  polling->setLabel(QStringLiteral("1000 ms"));
  polling->setIcon(QStringLiteral("outlined/speed"));
  polling->setCompact(true);
  polling->setOnPressed([] {});
  // The compact button becomes the popup's face; the integer keys are the values handed back when
  // an entry is picked.
  auto* popup = new KsPopupButton(polling);
  popup->setEntries(
      {{250, QStringLiteral("250 ms")},
       {500, QStringLiteral("500 ms")},
       {1000, QStringLiteral("1000 ms")},
       {2000, QStringLiteral("A rather long entry that must be cut at the card's edge")}});
  buttons->addWidget(popup);
  auto* selected = new KsButton;
  selected->setLabel(QStringLiteral("Selected"));
  selected->setSelected(true);
  buttons->addWidget(selected);
  auto* chip = new KsChip;
  chip->setLabel(QStringLiteral("postgres  4242"));
  buttons->addWidget(chip);
  auto* narrow = new KsButton;
  narrow->setLabel(QStringLiteral("/usr/lib/a/very/long/path/cut/with/an/ellipsis"));
  // Capping the width below the label's length forces the label to be elided.
  narrow->setMaximumWidth(150);
  buttons->addWidget(narrow);
  buttons->addStretch();

  QHBoxLayout* fields = row();
  auto* empty = new KsSearchField;
  empty->setHint(QStringLiteral("Filter processes"));
  fields->addWidget(empty);
  auto* filled = new KsSearchField;
  filled->setText(QStringLiteral("kworker"));
  fields->addWidget(filled);

  QHBoxLayout* choices = row();
  auto* segments = new KsSegmentedButton;
  segments->setValues({0, 1});
  // Value 0 reads Subtree and any other value reads Process.
  segments->setLabelFunction([](const QVariant& v) {
    return v.toInt() == 0 ? QStringLiteral("Subtree") : QStringLiteral("Process");
  });
  segments->setSelected(0);
  choices->addWidget(segments);
  auto* on = new KsSwitch;
  on->setChecked(true);
  choices->addWidget(on);
  choices->addWidget(new KsSwitch);
  choices->addStretch();

  auto* tabs = new KsTabBar;
  tabs->setLabels({QStringLiteral("Overview"), QStringLiteral("Details"), QStringLiteral("Network"),
                   QStringLiteral("Threads"), QStringLiteral("Files & Sockets")});
  // Five tabs with index 1 current, so Details is drawn as the selected tab.
  KsTabIndex index(5);
  index.setCurrentIndex(1);
  tabs->setTabIndex(&index);
  grid->addWidget(tabs);
  grid->addStretch();

  // A fixed size keeps the two themes' images the same size; at 640 wide, the menu's popup point
  // at x 660 lies 20 pixels right of the page.
  page.resize(640, 330);
  page.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&page, testing::liveDeadlineMs()));
  // The field takes focus by mouse first, then the button takes it by Tab, so the button ends up
  // focused with its keyboard glow shown.
  filled->lineEdit()->setFocus(Qt::MouseFocusReason);
  focused->setFocus(Qt::TabFocusReason);
  // Waits until the glow's alpha equals the palette's focus glow, that is, until the glow is at
  // full strength.
  EXPECT_TRUE(testing::waitUntil(
      [&] { return focused->glowColor().alpha() == palette.focusGlow.alpha(); }));
  // Opening a popup moves the focus (and the glow) away, so the page is taken first.
  const QImage base = page.grab().toImage();
  popup->showMenu();
  // The context menu shows a plain entry, a separator, a disabled entry, an entry with an icon and
  // a destructive one in the danger colour.
  KsMenu menu(&page);
  menu.addAction(QStringLiteral("Pin Process"));
  menu.addSeparator();
  QAction* disabled = menu.addAction(QStringLiteral("Expand Subtree"));
  disabled->setEnabled(false);
  menu.addAction(QIcon(iconPixmap(QStringLiteral("outlined/stop_circle"), palette.textPrimary, 16)),
                 QStringLiteral("Terminate Process"));
  QAction* kill =
      menu.addAction(QIcon(iconPixmap(QStringLiteral("outlined/dangerous"), palette.dangerRed, 16)),
                     QStringLiteral("Force Kill Process"));
  KsMenu::setDestructive(kill, true);
  menu.popup(page.mapToGlobal(QPoint(660, 0)));
  // Highlighting the first action puts a hovered row into the screenshot.
  menu.setActiveAction(menu.actions().first());
  // Waits for both surfaces to be open before either is grabbed.
  EXPECT_TRUE(testing::waitUntil([&] { return menu.isVisible() && popup->isMenuOpen(); }));

  // The page is widened by 240 pixels. The menu is pasted 10 pixels right of the page and 10 down,
  // and the card 10 pixels below the menu's bottom (20 plus the menu height).
  QImage out(base.width() + 240, base.height(), QImage::Format_ARGB32);
  out.fill(palette.windowBackground);
  QPainter painter(&out);
  painter.drawImage(0, 0, base);
  const QImage menuImage = menu.grab().toImage();
  painter.drawImage(base.width() + 10, 10, menuImage);
  // menu() may give null, and then only the context menu is pasted.
  if (KsPopupSurface* card = popup->menu()) {
    painter.drawImage(base.width() + 10, 20 + menuImage.height(), card->grab().toImage());
  }
  // The painter is ended before the image is returned, and the popup and the menu are closed so
  // that neither outlives the page.
  painter.end();
  popup->hideMenu();
  menu.close();
  return out;
}

TEST(ControlsGallery, LightAndDark) {
  registerKestruneFonts();
  // An unset or empty variable means each image is built and checked but not saved.
  const QByteArray dir = qgetenv("KESTRUNE_SCREENSHOT_DIR");
  for (const auto& [name, palette] :
       {std::pair{"light", KestrunePalette::light()}, std::pair{"dark", KestrunePalette::dark()}}) {
    const QImage image = galleryImage(palette);
    EXPECT_FALSE(image.isNull());
    if (!dir.isEmpty()) {
      // With the variable set, the two passes write controls_light.png and controls_dark.png into
      // that directory.
      const QString path =
          QDir(QString::fromLocal8Bit(dir))
              .filePath(QStringLiteral("controls_%1.png").arg(QLatin1String(name)));
      EXPECT_TRUE(image.save(path));
    }
  }
}

}  // namespace
}  // namespace kestrune::app
