/*
 * Tests the theme layer: the two fixed palettes and their blend, the motion rule, and how a widget
 * finds the palette, motion flag and language of its nearest themed ancestor. The context tests
 * build small widget trees and ask once, so that any answer kept from before would go stale. They
 * then reparent widgets or reapply a theme and check that paletteFor, motionEnabledFor and the
 * PaletteChange notification already show the new state. Further tests reuse a deleted widget's
 * address and check how stored language codes resolve.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QWidget>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/theme/app_theme_data.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

TEST(Theme, PageAndInputColoursOfBothPalettes) {
  EXPECT_EQ(KestrunePalette::light().windowBackground.rgba(), 0xFFE9EBEFu);
  EXPECT_EQ(KestrunePalette::light().fieldSurface.rgba(), 0xFFF1F2F5u);
  EXPECT_EQ(KestrunePalette::dark().windowBackground.rgba(), 0xFF0D0F13u);
  EXPECT_EQ(KestrunePalette::dark().fieldSurface.rgba(), 0xFF1F2229u);
}

TEST(Theme, LerpHalfwayMixesEveryComponent) {
  const KestrunePalette mid = KestrunePalette::light().lerp(KestrunePalette::dark(), 0.5);
  // 0xE9EBEF and 0x0D0F13 meet at 0x7B7D81 (halves of .5 round away from zero).
  EXPECT_EQ(mid.windowBackground, QColor(0x7B, 0x7D, 0x81));
  // At 0 and 1 the blend must equal each palette exactly, with no rounding left in any component.
  EXPECT_EQ(KestrunePalette::light().lerp(KestrunePalette::dark(), 0), KestrunePalette::light());
  EXPECT_EQ(KestrunePalette::light().lerp(KestrunePalette::dark(), 1), KestrunePalette::dark());
}

TEST(Theme, MotionFollowsTheSettingAndThePlatform) {
  // Motion is on only when both arguments are false; either one being true turns it off.
  EXPECT_TRUE(kestruneMotionEnabled(false, false));
  EXPECT_FALSE(kestruneMotionEnabled(true, false));
  EXPECT_FALSE(kestruneMotionEnabled(false, true));
  EXPECT_FALSE(kestruneMotionEnabled(true, true));
}

TEST(ThemeContext, DescendantsFindTheNearestPaletteAndLanguage) {
  QWidget root;
  QWidget child(&root);
  // A tree with no theme applied falls back to the light palette with motion on.
  EXPECT_EQ(paletteFor(&child), KestrunePalette::light());
  EXPECT_TRUE(motionEnabledFor(&child));
  applyThemeContext(&root, KestrunePalette::dark(), false);
  EXPECT_EQ(paletteFor(&child), KestrunePalette::dark());
  EXPECT_FALSE(motionEnabledFor(&child));

  // The child sets no locale of its own, so it inherits the root's through Qt's locale
  // propagation, and tx returns the argument written for that language.
  root.setLocale(localeFor(AppLocalization::german));
  EXPECT_EQ(tx(&child, "Inspector", "Inspektor"), QStringLiteral("Inspektor"));
  root.setLocale(localeFor(AppLocalization::english));
  EXPECT_EQ(tx(&child, "Inspector", "Inspektor"), QStringLiteral("Inspector"));
}

// A view that, like the painted ones, looks its palette up when Qt says the palette changed.
class PaletteProbe : public QWidget {
 public:
  explicit PaletteProbe(QWidget* parent = nullptr) : QWidget(parent) {}
  // Holds the palette read inside changeEvent; it stays empty until a PaletteChange arrives.
  std::optional<KestrunePalette> seenOnChange;

 protected:
  void changeEvent(QEvent* event) override {
    // Reading here, rather than after the event, checks that the new palette is already visible
    // when Qt delivers the notification.
    if (event->type() == QEvent::PaletteChange) seenOnChange = paletteFor(this);
    QWidget::changeEvent(event);
  }
};

// Three windows: one in the light theme with motion, one in the dark theme without, one bare.
struct ThemedWindows {
  QWidget light;
  QWidget dark;
  // No theme is ever applied to bare, so its descendants answer with the default light palette and
  // motion on.
  QWidget bare;
  // Widgets taken out of the three.
  std::vector<std::unique_ptr<QWidget>> loose;
  // loose is declared after the windows, so it is destroyed first; probes still parented to a
  // window are deleted with that window.
  ThemedWindows() {
    applyThemeContext(&light, KestrunePalette::light(), true);
    applyThemeContext(&dark, KestrunePalette::dark(), false);
  }
};

// The light palette but for a colour the toolkit's QPalette does not carry.
KestrunePalette lightWithOtherAmber() {
  KestrunePalette palette = KestrunePalette::light();
  // Only this field differs from the light palette, so moving between the two may bring no
  // PaletteChange even though paletteFor must change its answer.
  palette.warningAmber = QColor(0x12, 0x34, 0x56);
  return palette;
}

TEST(ThemeContext, AnswersFollowEveryChangeOfTheChain) {
  struct Case {
    const char* name;
    // Places a probe, asks once (so a stale answer could be kept), changes its surroundings and
    // returns it.
    std::function<PaletteProbe*(ThemedWindows&)> act;
    KestrunePalette expected;
    bool motion;
    // Whether the probe is told of a palette change (then it must already see the new one).
    bool told;
  };
  // Each case runs against fresh ThemedWindows built in the loop below, so one case's moves and
  // themes never reach the next.
  const Case cases[] = {
      {"created before its window applies a theme",
       [](ThemedWindows& w) {
         // The plain QWidget between window and probe makes the theme reach the probe through a
         // grandparent rather than its direct parent.
         auto* probe = new PaletteProbe(new QWidget(&w.bare));
         paletteFor(probe);
         applyThemeContext(&w.bare, KestrunePalette::dark(), false);
         return probe;
       },
       KestrunePalette::dark(), false, true},
      {"moved under a window in another theme",
       [](ThemedWindows& w) {
         auto* probe = new PaletteProbe(&w.light);
         paletteFor(probe);
         probe->setParent(&w.dark);
         return probe;
       },
       KestrunePalette::dark(), false, true},
      {"inside a subtree moved under another theme",
       [](ThemedWindows& w) {
         auto* holder = new QWidget(&w.light);
         auto* probe = new PaletteProbe(new QWidget(holder));
         paletteFor(probe);
         holder->setParent(&w.dark);
         return probe;
       },
       KestrunePalette::dark(), false, true},
      {"taken out to be a window of its own",
       [](ThemedWindows& w) {
         auto* probe = new PaletteProbe(&w.dark);
         paletteFor(probe);
         // With no parent the probe becomes a window of its own, so it reverts to the default
         // light palette with motion on.
         probe->setParent(nullptr);
         // loose takes ownership because no parent deletes the probe any more.
         w.loose.emplace_back(probe);
         return probe;
       },
       KestrunePalette::light(), true, true},
      {"a step of the theme animation",
       [](ThemedWindows& w) {
         // The window first gets the quarter step, so the probe's first answer is that blend and
         // only the half step arrives as a change.
         applyThemeContext(&w.bare, KestrunePalette::light().lerp(KestrunePalette::dark(), 0.25),
                           true);
         auto* probe = new PaletteProbe(new QWidget(&w.bare));
         paletteFor(probe);
         applyThemeContext(&w.bare, KestrunePalette::light().lerp(KestrunePalette::dark(), 0.5),
                           true);
         return probe;
       },
       KestrunePalette::light().lerp(KestrunePalette::dark(), 0.5), true, true},
      {"only the motion switch changes",
       [](ThemedWindows& w) {
         auto* probe = new PaletteProbe(&w.light);
         // Here the motion flag is asked first; the palette stays the same, so no PaletteChange is
         // required and told is false.
         motionEnabledFor(probe);
         applyThemeContext(&w.light, KestrunePalette::light(), false);
         return probe;
       },
       KestrunePalette::light(), false, false},
      {"moved between themes whose toolkit palettes are equal",
       [](ThemedWindows& w) {
         applyThemeContext(&w.bare, lightWithOtherAmber(), true);
         auto* probe = new PaletteProbe(&w.light);
         paletteFor(probe);
         // The two windows differ only in warningAmber, so the new answer cannot rely on a
         // PaletteChange.
         probe->setParent(&w.bare);
         return probe;
       },
       lightWithOtherAmber(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThemedWindows windows;
    PaletteProbe* probe = c.act(windows);
    EXPECT_EQ(paletteFor(probe), c.expected);
    EXPECT_EQ(motionEnabledFor(probe), c.motion);
    if (c.told) {
      // ASSERT stops the whole test, not just this case, when no palette change reached the probe.
      ASSERT_TRUE(probe->seenOnChange.has_value());
      EXPECT_EQ(*probe->seenOnChange, c.expected);
    }
  }
}

TEST(ThemeContext, AWidgetBornWhereADeletedOneLivedFindsItsOwnPalette) {
  QWidget dark;
  applyThemeContext(&dark, KestrunePalette::dark(), false);
  // Raw storage aligned for QWidget lets two widgets be built at the same address one after the
  // other.
  alignas(QWidget) unsigned char storage[sizeof(QWidget)];
  auto* first = new (storage) QWidget(&dark);
  ASSERT_EQ(paletteFor(first), KestrunePalette::dark());
  // Placement new needs an explicit destructor call; the storage itself stays in place for the
  // second widget.
  first->~QWidget();
  // The same address, a window of its own this time.
  auto* second = new (storage) QWidget;
  // An answer kept for the first widget's address would read dark with motion off here.
  EXPECT_EQ(paletteFor(second), KestrunePalette::light());
  EXPECT_TRUE(motionEnabledFor(second));
  second->~QWidget();
}

TEST(Localization, StoredCodesResolveToEnglishOrGerman) {
  // Both the bare and the regional English code give English; every other code tried, unknown or
  // blank, gives German.
  EXPECT_EQ(lookupAppLocalization("en"), AppLocalization::english);
  EXPECT_EQ(lookupAppLocalization("en_GB"), AppLocalization::english);
  EXPECT_EQ(lookupAppLocalization("de"), AppLocalization::german);
  EXPECT_EQ(lookupAppLocalization("fr"), AppLocalization::german);
  EXPECT_EQ(lookupAppLocalization(""), AppLocalization::german);
}

}  // namespace
}  // namespace kestrune::app
