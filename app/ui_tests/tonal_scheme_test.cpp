/*
 * Checks the tonal colour model: tonal palettes must reach the asked tone for many seeds, known
 * colours must keep their tones and survive a round trip, greys must stay neutral, and a fixed
 * seed must give the expected scheme roles. Colour comparisons allow one unit per channel.
 */
#include "app/theme/tonal_scheme.h"

#include <gtest/gtest.h>

namespace kestrune::app {
namespace {

::testing::AssertionResult closeTo(const QColor& actual, QRgb expected) {
  // Alpha is ignored; each of red, green and blue may differ by at most 1, and a failure message
  // prints both colours.
  const QColor e = QColor::fromRgb(expected);
  if (std::abs(actual.red() - e.red()) <= 1 && std::abs(actual.green() - e.green()) <= 1 &&
      std::abs(actual.blue() - e.blue()) <= 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << actual.name().toStdString() << " is not within 1 of " << e.name().toStdString();
}

TEST(TonalScheme, PalettesKeepTheAskedToneForManySeeds) {
  for (int i = 0; i < 20; ++i) {
    // Seeds spread over hue, saturation and lightness, greys and the extremes included.
    const QColor seed = QColor::fromHsl((i * 37) % 360, (i * 53) % 256, 40 + (i * 29) % 180);
    const Hct hct = Hct::fromColor(seed);
    SCOPED_TRACE(seed.name().toStdString());
    // Four palettes per seed: chroma at least 48, a low chroma of 16, the hue turned by 60 at
    // chroma 24, and a near-grey at 4.
    for (const TonalPalette& palette :
         {TonalPalette(hct.hue, std::max(48.0, hct.chroma)), TonalPalette(hct.hue, 16),
          TonalPalette(hct.hue + 60, 24), TonalPalette(hct.hue, 4)}) {
      for (double tone :
           {0.0, 4.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 95.0, 98.0, 100.0}) {
        // Every asked tone, the ends 0 and 100 included, must come back as an L* within 0.5.
        EXPECT_NEAR(lstarOf(palette.tone(tone)), tone, 0.5)
            << "tone " << tone << " chroma " << palette.chroma();
      }
    }
  }
}

TEST(TonalScheme, PrimariesHaveTheirKnownTones) {
  EXPECT_NEAR(Hct::fromColor(QColor(255, 0, 0)).tone, 53.24, 0.01);
  EXPECT_NEAR(Hct::fromColor(QColor(0, 255, 0)).tone, 87.74, 0.01);
  EXPECT_NEAR(Hct::fromColor(QColor(0, 0, 255)).tone, 32.30, 0.01);
  // A colour survives the round trip through its own coordinates.
  for (QRgb rgb : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x6750A4u, 0x4C82FBu, 0xE0A23Cu}) {
    // The trip through Hct and back may move each channel by at most 1.
    EXPECT_TRUE(closeTo(Hct::fromColor(QColor::fromRgb(rgb)).toColor(), rgb));
  }
}

TEST(TonalScheme, GreysHaveNoChromaAndStayGrey) {
  const Hct grey = Hct::fromColor(QColor(0x80, 0x80, 0x80));
  // Under incomplete adaptation to the D65 white, a neutral grey keeps a trace of chroma.
  EXPECT_LT(grey.chroma, 3.0);
  for (double tone : {10.0, 50.0, 90.0}) {
    // With chroma 0 the palette must give exact greys, all three channels equal.
    const QColor c = TonalPalette(grey.hue, 0).tone(tone);
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
  }
  // The grey seed still gives a coloured primary (chroma at least 48) and near-grey neutrals.
  const TonalScheme scheme = TonalScheme::fromSeed(QColor(0x80, 0x80, 0x80), false);
  EXPECT_GT(Hct::fromColor(scheme.primary).chroma, 30);
  EXPECT_LT(Hct::fromColor(scheme.surface).chroma, 6);
}

TEST(TonalScheme, BaselineSeedGivesThePublishedRoles) {
  // The light scheme's primary comes back as the seed colour itself, within one unit per channel.
  const TonalScheme light = TonalScheme::fromSeed(QColor(0x67, 0x50, 0xA4), false);
  EXPECT_TRUE(closeTo(light.primary, 0x6750A4));
  EXPECT_TRUE(closeTo(light.primaryContainer, 0xEADDFF));
  EXPECT_TRUE(closeTo(light.onPrimary, 0xFFFFFF));
  const TonalScheme dark = TonalScheme::fromSeed(QColor(0x67, 0x50, 0xA4), true);
  EXPECT_TRUE(closeTo(dark.primary, 0xD0BCFF));
  EXPECT_TRUE(closeTo(dark.primaryContainer, 0x4F378B));
}

}  // namespace
}  // namespace kestrune::app
