/*
 * Checks that the embedded fonts and icon glyphs load and draw as expected. The font tests first
 * register the fonts, then compare each text style's resolved family, pixel size and measured
 * width, and check that the mono face gives every digit one advance. The icon tests tint named
 * glyphs and count their opaque pixels, check that an unknown name yields no coloured picture, and
 * check that the logo resource parses as a valid picture.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QSvgRenderer>
#include <cmath>

#include "app/theme/app_theme_data.h"
#include "app/theme/fonts.h"
#include "app/theme/icons.h"

namespace kestrune::app {
namespace {

TEST(Fonts, EmbeddedFamiliesResolveAtTheirPixelSizes) {
  ASSERT_TRUE(registerKestruneFonts());
  const QColor c(Qt::black);
  struct Case {
    TextStyle style;
    const char* family;
    double pixels;
  } cases[] = {{KestruneType::ui(c), "Geist", 13},
               {KestruneType::ui(c, 11.5, 600), "Geist", 11.5},
               {KestruneType::eyebrow(c), "Geist", 10.5},
               {KestruneType::ui(c, 17, 800), "Geist", 17},
               {KestruneType::mono(c), "Geist Mono", 12},
               {KestruneType::mono(c, 12, 600), "Geist Mono", 12}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style.font.toString().toStdString());
    const QFontInfo info(k.style.font);
    EXPECT_EQ(info.family(), QString::fromLatin1(k.family));
    // QFontInfo reports whole pixels, so a fractional size is expected rounded: 11.5 gives 12 and
    // 10.5 gives 11.
    EXPECT_EQ(info.pixelSize(), static_cast<int>(std::lround(k.pixels)));
    // Fractional sizes are kept for painting: text is as wide as at the exact size.
    EXPECT_DOUBLE_EQ(k.style.size, k.pixels);
    // The same font at 100 px, with letter spacing scaled by the same ratio, so its measured width
    // times pixels/100 is the width at the exact fractional size; for 11.5 px that is the 100 px
    // width × 0.115.
    const QFont whole = [&] {
      QFont f = k.style.font;
      f.setPixelSize(100);
      f.setLetterSpacing(QFont::AbsoluteSpacing, k.style.font.letterSpacing() * 100 / k.pixels);
      return f;
    }();
    const double exact =
        QFontMetricsF(whole).horizontalAdvance(QStringLiteral("Kestrune 42")) * k.pixels / 100;
    // Allows 4% drift from hinting and rounding.
    EXPECT_NEAR(styledTextWidth(k.style, QStringLiteral("Kestrune 42")), exact, exact * 0.04);
  }
}

TEST(Fonts, MonoDigitsShareOneAdvance) {
  ASSERT_TRUE(registerKestruneFonts());
  const QFontMetricsF metrics(KestruneType::mono(Qt::black).font);
  const double advance = metrics.horizontalAdvance(QLatin1Char('0'));
  EXPECT_GT(advance, 0);
  for (char d = '1'; d <= '9'; ++d)
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(d)), advance) << d;
  // Strings of narrow and wide digits match too, so numbers of equal length line up in columns.
  EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QStringLiteral("111")),
                   metrics.horizontalAdvance(QStringLiteral("888")));
}

TEST(Icons, EmbeddedGlyphsDrawTintedAndUnknownOnesNothing) {
  for (const char* name : {"filled/push_pin", "outlined/push_pin", "outlined/account_tree",
                           "filled/filter_list", "outlined/lock_open", "filled/close"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(hasIcon(QString::fromLatin1(name)));
    const QImage image =
        iconPixmap(QString::fromLatin1(name), QColor(0xE0, 0x58, 0x4C), 24).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor px = image.pixelColor(x, y);
        // Only fully opaque pixels are counted; anti-aliased edge pixels blend with transparency
        // and would not match the tint exactly.
        if (px.alpha() == 255) {
          ++inked;
          EXPECT_EQ(px.rgb(), qRgb(0xE0, 0x58, 0x4C));
        }
      }
    }
    // More than 20 inked pixels at 24 px shows the glyph itself was drawn, not a stray dot.
    EXPECT_GT(inked, 20);
  }
  EXPECT_FALSE(hasIcon(QStringLiteral("filled/no_such_glyph")));
  // An unknown name still returns a pixmap, one expected to hold no coloured pixel.
  EXPECT_TRUE(
      iconPixmap(QStringLiteral("filled/no_such_glyph"), Qt::black, 16).toImage().allGray());
}

TEST(Icons, LogoIsAValidPicture) {
  EXPECT_TRUE(QSvgRenderer(QStringLiteral(":/images/kestrune_logo.svg")).isValid());
}

}  // namespace
}  // namespace kestrune::app
