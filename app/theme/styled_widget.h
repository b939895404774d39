#pragma once

// Gives a stock text widget (a label, a check box) the font and colour of one of the explorer's
// text styles, and tells which events may have changed the palette in force for it.

#include <QEvent>
#include <QPalette>
#include <QWidget>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {

// Gives `widget` the font and colour of `style`, touching it only when something differs. The
// disabled look stays the theme's, so a disabled check box still reads as disabled.
inline void applyTextStyle(QWidget* widget, const TextStyle& style) {
  if (widget->font() != style.font) widget->setFont(style.font);
  const QPalette& now = widget->palette();
  bool same = true;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) {
      same = same && now.color(group, role) == style.color;
    }
  }
  if (same) return;
  QPalette palette = now;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, style.color);
    palette.setColor(group, QPalette::Text, style.color);
  }
  widget->setPalette(palette);
}

// Whether `event` may have changed the palette in force for a widget (a new theme or new
// ancestors).
inline bool isThemeEvent(const QEvent* event) {
  const QEvent::Type type = event->type();
  return type == QEvent::PaletteChange || type == QEvent::ParentChange || type == QEvent::Polish;
}

}  // namespace kestrune::app
