#include "app/theme/theme_context.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>
#include <memory>

#include "app/theme/kestrune_theme.h"

namespace kestrune::app {
namespace {

constexpr char kPaletteProperty[] = "kestrunePalette";
constexpr char kMotionProperty[] = "kestruneMotion";

using PalettePtr = std::shared_ptr<const KestrunePalette>;

}  // namespace
}  // namespace kestrune::app

Q_DECLARE_METATYPE(kestrune::app::PalettePtr)

namespace kestrune::app {

const KestrunePalette& paletteFor(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant value = w->property(kPaletteProperty);
    if (value.isValid()) {
      // The shared pointer is held by the property as long as the widget lives.
      return *value.value<PalettePtr>();
    }
  }
  return KestrunePalette::light();
}

bool motionEnabledFor(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant value = w->property(kMotionProperty);
    if (value.isValid()) return value.toBool();
  }
  return true;
}

void applyThemeContext(QWidget* widget, const KestrunePalette& palette, bool motionEnabled) {
  widget->setProperty(kMotionProperty, motionEnabled);
  widget->setProperty(kPaletteProperty,
                      QVariant::fromValue(std::make_shared<const KestrunePalette>(palette)));
  // The stock controls' palette; the scheme's roles follow the palette's lightness (a palette
  // between the two during the theme change takes the scheme of the side it is nearer).
  const bool dark = palette.windowBackground.lightness() < 128;
  const QPalette qt =
      kestruneQPalette(palette, kestruneScheme(dark ? Brightness::dark : Brightness::light));
  widget->setPalette(qt);
  // A palette equal to the old one sends no PaletteChange; views must still repaint with the new
  // motion switch or palette fields that QPalette does not carry.
  widget->update();
}

}  // namespace kestrune::app
