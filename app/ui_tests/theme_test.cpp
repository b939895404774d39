#include <gtest/gtest.h>

#include <QWidget>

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
  EXPECT_EQ(KestrunePalette::light().lerp(KestrunePalette::dark(), 0), KestrunePalette::light());
  EXPECT_EQ(KestrunePalette::light().lerp(KestrunePalette::dark(), 1), KestrunePalette::dark());
}

TEST(Theme, MotionFollowsTheSettingAndThePlatform) {
  EXPECT_TRUE(kestruneMotionEnabled(false, false));
  EXPECT_FALSE(kestruneMotionEnabled(true, false));
  EXPECT_FALSE(kestruneMotionEnabled(false, true));
  EXPECT_FALSE(kestruneMotionEnabled(true, true));
}

TEST(ThemeContext, DescendantsFindTheNearestPaletteAndLanguage) {
  QWidget root;
  QWidget child(&root);
  EXPECT_EQ(paletteFor(&child), KestrunePalette::light());
  EXPECT_TRUE(motionEnabledFor(&child));
  applyThemeContext(&root, KestrunePalette::dark(), false);
  EXPECT_EQ(paletteFor(&child), KestrunePalette::dark());
  EXPECT_FALSE(motionEnabledFor(&child));

  root.setLocale(localeFor(AppLocalization::german));
  EXPECT_EQ(tx(&child, "Inspector", "Inspektor"), QStringLiteral("Inspektor"));
  root.setLocale(localeFor(AppLocalization::english));
  EXPECT_EQ(tx(&child, "Inspector", "Inspektor"), QStringLiteral("Inspector"));
}

TEST(Localization, StoredCodesResolveToEnglishOrGerman) {
  EXPECT_EQ(lookupAppLocalization("en"), AppLocalization::english);
  EXPECT_EQ(lookupAppLocalization("en_GB"), AppLocalization::english);
  EXPECT_EQ(lookupAppLocalization("de"), AppLocalization::german);
  EXPECT_EQ(lookupAppLocalization("fr"), AppLocalization::german);
  EXPECT_EQ(lookupAppLocalization(""), AppLocalization::german);
}

}  // namespace
}  // namespace kestrune::app
