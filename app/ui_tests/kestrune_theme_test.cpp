/*
 * Tests buildKestruneTheme for both brightnesses. It checks the QPalette's page and input colours,
 * which tonal-scheme roles come from the Kestrune palette and which stay as TonalScheme::fromSeed
 * generates them from the accent, and a few text styles. It also checks that applyThemeContext
 * passes the same QPalette to a widget tree. A second test drives KestruneStyle through a
 * QScrollBar: the bar's extent, the missing arrows, the thumb's geometry, its colour blended over
 * the page, and its fading once the bar is still.
 */
#include "app/theme/kestrune_theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

TEST(KestruneTheme, PaletteSchemeAndQPaletteOfBothBrightnesses) {
  struct Case {
    Brightness brightness;
    QRgb page;
    QRgb input;
  } cases[] = {{Brightness::light, 0xFFE9EBEF, 0xFFF1F2F5},
               {Brightness::dark, 0xFF0D0F13, 0xFF1F2229}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brightness == Brightness::dark ? "dark" : "light");
    const KestruneTheme theme = buildKestruneTheme(c.brightness);
    EXPECT_EQ(theme.qpalette.color(QPalette::Window).rgba(), c.page);
    EXPECT_EQ(theme.qpalette.color(QPalette::Base).rgba(), c.input);
    // The palette's colours replace the generated roles; the rest stay generated.
    EXPECT_EQ(theme.scheme.primary, theme.palette.accent);
    EXPECT_EQ(theme.scheme.primaryContainer, theme.palette.selectionWash);
    EXPECT_EQ(theme.scheme.error, theme.palette.dangerRed);
    EXPECT_EQ(theme.scheme.surfaceContainerLowest, theme.palette.railSurface);
    // The surface tint is fully transparent.
    EXPECT_EQ(theme.scheme.surfaceTint.alpha(), 0);
    // Regenerated from the same accent and brightness, so the roles the theme leaves alone can be
    // compared one to one.
    const TonalScheme generated =
        TonalScheme::fromSeed(theme.palette.accent, c.brightness == Brightness::dark);
    EXPECT_EQ(theme.scheme.inverseSurface, generated.inverseSurface);
    EXPECT_EQ(theme.qpalette.color(QPalette::ToolTipBase), generated.inverseSurface);
    EXPECT_EQ(theme.qpalette.color(QPalette::ToolTipText), generated.onInverseSurface);
    ASSERT_NE(theme.style, nullptr);
    EXPECT_EQ(theme.text.labelSmall.size, 11.5);
    EXPECT_EQ(theme.text.labelSmall.color, theme.palette.textMuted);
    EXPECT_EQ(theme.text.bodySmall.font.family(), QStringLiteral("Geist Mono"));
    EXPECT_EQ(theme.text.titleMedium.font.weight(), QFont::DemiBold);
  }
  // Views under a themed root hand the same QPalette to stock controls.
  QWidget root;
  applyThemeContext(&root, KestrunePalette::dark(), true);
  // The tooltip colour read back from the themed root equals the dark scheme's inverseSurface.
  EXPECT_EQ(root.palette().color(QPalette::ToolTipBase),
            kestruneScheme(Brightness::dark).inverseSurface);
}

TEST(KestruneTheme, ScrollBarsAreThinThumbsWithoutTrackOrArrows) {
  KestruneTheme theme = buildKestruneTheme(Brightness::light);
  KestruneStyle* style = theme.style.get();
  QScrollBar bar(Qt::Vertical);
  bar.setStyle(style);
  bar.setPalette(theme.qpalette);
  bar.setRange(0, 300);
  bar.setPageStep(100);
  // The bar is sized from the style's own extent metric, so its width comes from the style.
  bar.resize(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &bar), 200);
  EXPECT_EQ(bar.width(), 8);

  // The option is filled in by hand, so subControlRect sees exact values whatever state the bar is
  // in.
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = Qt::Vertical;
  option.minimum = 0;
  option.maximum = 300;
  option.pageStep = 100;
  option.sliderPosition = 300;
  option.rect = bar.rect();
  // The add-line arrow has an empty rectangle, so no arrow is drawn.
  EXPECT_TRUE(
      style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar)
          .isEmpty());
  const QRect thumb =
      style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
  // Range 0..300 plus a page step of 100 makes 400 units, and the page is a quarter of them: 50 of
  // 200 px. At the maximum of 300, the thumb ends at 200, so its top is at 150.
  EXPECT_EQ(thumb, QRect(0, 150, 8, 50));  // a quarter of the length, at the end

  // Polishing applies the style before the bar is grabbed.
  bar.ensurePolished();
  bar.setValue(300);
  // Drawn over the page colour: the hairline thumb, and no track above it.
  const QImage image = bar.grab().toImage();
  const QColor page = theme.palette.windowBackground;
  const QColor line = theme.palette.hairline;
  // Blends a page channel toward the hairline channel by the hairline's alpha. For example, a page
  // of 200, a hairline of 100 and an alpha of 0.2 give 200 - 100 × 0.2 = 180.
  auto over = [&](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * static_cast<double>(line.alphaF())));
  };
  const QColor thumbColor(over(page.red(), line.red()), over(page.green(), line.green()),
                          over(page.blue(), line.blue()));
  // The pixel at y=175 lies inside the thumb (150 to 199); a tolerance of 2 absorbs rounding in
  // rendering.
  EXPECT_LE(std::abs(image.pixelColor(4, 175).red() - thumbColor.red()), 2);
  EXPECT_LE(std::abs(image.pixelColor(4, 175).blue() - thumbColor.blue()), 2);
  // Above the thumb, the bar shows the page colour unchanged, so no track is drawn.
  EXPECT_EQ(image.pixelColor(4, 50), page);
  // Not shown permanently: the thumb goes once the bar has been still for a moment.
  EXPECT_TRUE(testing::waitUntil([&] { return bar.grab().toImage().pixelColor(4, 175) == page; }));
}

}  // namespace
}  // namespace kestrune::app
