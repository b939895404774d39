#pragma once

// Small helpers the inspector's widgets share for their colours and fonts.

#include <QEvent>
#include <QLabel>
#include <QPalette>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {

// Gives `label` the font and colour of `style`, touching it only when something differs.
inline void applyTextStyle(QWidget* label, const TextStyle& style) {
  if (label->font() != style.font) label->setFont(style.font);
  if (label->palette().color(QPalette::WindowText) != style.color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    palette.setColor(QPalette::Text, style.color);
    label->setPalette(palette);
  }
}

// Whether `event` may have changed the palette in force for a widget (a new theme or new
// ancestors).
inline bool isThemeEvent(const QEvent* event) {
  const QEvent::Type type = event->type();
  return type == QEvent::PaletteChange || type == QEvent::ParentChange || type == QEvent::Polish;
}

}  // namespace kestrune::app
