#include "app/app/theme_context.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <memory>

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
  widget->setProperty(kPaletteProperty, QVariant::fromValue(std::make_shared<const KestrunePalette>(palette)));
  QPalette qt = widget->palette();
  qt.setColor(QPalette::Window, palette.windowBackground);
  qt.setColor(QPalette::Base, palette.fieldSurface);
  qt.setColor(QPalette::AlternateBase, palette.cardSurface);
  qt.setColor(QPalette::Button, palette.fieldSurface);
  qt.setColor(QPalette::WindowText, palette.textPrimary);
  qt.setColor(QPalette::Text, palette.textPrimary);
  qt.setColor(QPalette::ButtonText, palette.textPrimary);
  qt.setColor(QPalette::PlaceholderText, palette.textMuted);
  qt.setColor(QPalette::Highlight, palette.accent);
  qt.setColor(QPalette::HighlightedText, Qt::white);
  qt.setColor(QPalette::Link, palette.accent);
  qt.setColor(QPalette::Mid, palette.strongLine);
  qt.setColor(QPalette::Midlight, palette.hairline);
  qt.setColor(QPalette::ToolTipBase, palette.textPrimary);
  qt.setColor(QPalette::ToolTipText, palette.panelSurface);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    qt.setColor(QPalette::Disabled, role, palette.textMuted);
  }
  widget->setPalette(qt);
  // A palette equal to the old one sends no PaletteChange; views must still repaint with the new
  // motion switch or palette fields that QPalette does not carry.
  widget->update();
}

}  // namespace kestrune::app
