#pragma once

// The theme for the toolkit's own controls (scroll bars, check boxes, dialogs, tooltips): the
// explorer palette, the seed-colour scheme for the roles the palette leaves open, the QPalette
// made of both, and a style over Fusion that draws thin scroll bars.
//
//   KestruneTheme theme = buildKestruneTheme(Brightness::dark);
//   QApplication::setStyle(theme.style.release());
//   QApplication::setPalette(theme.qpalette);

#include <QPalette>
#include <QProxyStyle>
#include <memory>

#include "app/theme/app_theme_data.h"
#include "app/theme/tonal_scheme.h"

namespace kestrune::app {

enum class Brightness { light, dark };

// Fusion with the explorer's scroll bars: 8 px thick over the content, no track or arrows, a
// rounded thumb shown while the bar moves (and a moment after), is hovered or dragged; in the
// hairline colour (QPalette::Midlight), in the strong line colour (QPalette::Mid) while hovered or
// dragged.
class KestruneStyle : public QProxyStyle {
  Q_OBJECT

 public:
  KestruneStyle();

  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
};

// The named text styles of the theme.
struct KestruneTextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;
};

// The text styles of `palette`: titles in ui 17/15, body in ui 13, small body and large labels in
// mono 12, small labels in ui 11.5.
KestruneTextTheme kestruneTextTheme(const KestrunePalette& palette);

// Everything the application sets for one brightness.
struct KestruneTheme {
  KestrunePalette palette;
  TonalScheme scheme;
  QPalette qpalette;
  KestruneTextTheme text;
  // Handed to QApplication::setStyle (which takes it over).
  std::unique_ptr<KestruneStyle> style;
};

// The theme of `brightness`: the light or dark palette, the scheme from its accent, their QPalette
// and a new style.
KestruneTheme buildKestruneTheme(Brightness brightness = Brightness::light);

// The theme's scheme for `brightness` (generated from the accent, with the explorer's own colours
// in the roles they replace), computed once.
const TonalScheme& kestruneScheme(Brightness brightness);

// The QPalette of `palette` with the roles it does not name taken from `scheme` (tooltips in the
// inverse surface colours).
QPalette kestruneQPalette(const KestrunePalette& palette, const TonalScheme& scheme);

}  // namespace kestrune::app
