#pragma once

// What a view needs from its surroundings: the palette in force, whether the larger motions run,
// and the language. The root widget (or a test) sets them on a widget; every descendant finds them
// by walking its parent chain, so there is no widget global and a widget under test works alone.
// What a widget found is kept until a theme is applied or a widget moves to another parent.
//
//   applyThemeContext(root, KestrunePalette::dark(), /*motion=*/true);   // on the root
//   const KestrunePalette& p = paletteFor(this);                          // in paintEvent
//
// Views repaint on QEvent::PaletteChange (the root also sets a matching QPalette, which Qt hands
// down) and re-apply their texts on QEvent::LocaleChange (the language is the widget's QLocale,
// also handed down by Qt; see l10n/l10n.h).

#include "app/theme/app_theme_data.h"

class QWidget;

namespace kestrune::app {

// The palette in force for `widget`: the nearest one set on it or an ancestor; light when none is.
const KestrunePalette& paletteFor(const QWidget* widget);

// Whether the larger motions run for `widget` (nearest setting up the chain; true when none is).
bool motionEnabledFor(const QWidget* widget);

// Sets the palette and the motion switch on `widget` for itself and its descendants, and the
// matching QPalette so stock controls follow and every descendant receives a PaletteChange.
void applyThemeContext(QWidget* widget, const KestrunePalette& palette, bool motionEnabled);

}  // namespace kestrune::app
