#pragma once

// Helpers shared by the inspector's interface tests.

#include <QString>
#include <QWidget>

#include "app/l10n/l10n.h"

namespace kestrune::app::testing {

// Puts `widget` into English or German.
inline void setLanguage(QWidget& widget, AppLocalization language) {
  widget.setLocale(localeFor(language));
}

}  // namespace kestrune::app::testing
