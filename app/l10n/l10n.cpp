#include "app/l10n/l10n.h"

#include <QWidget>

namespace kestrune::app {

bool isEnglish(const QWidget* widget) {
  const QLocale locale = widget != nullptr ? widget->locale() : QLocale();
  return locale.language() == QLocale::English;
}

QString tx(const QWidget* widget, const char* english, const char* german) {
  return tx(localizationOf(widget), english, german);
}

QString tx(AppLocalization language, const char* english, const char* german) {
  return QString::fromUtf8(language == AppLocalization::english ? english : german);
}

AppLocalization localizationOf(const QWidget* widget) {
  return isEnglish(widget) ? AppLocalization::english : AppLocalization::german;
}

AppLocalization lookupAppLocalization(const QString& languageCode) {
  // QLocale canonicalises the code (case, deprecated subtags, separators).
  const QLocale locale(languageCode.trimmed());
  return locale.language() == QLocale::English ? AppLocalization::english : AppLocalization::german;
}

QLocale localeFor(AppLocalization localization) {
  return localization == AppLocalization::english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                  : QLocale(QLocale::German, QLocale::Germany);
}

}  // namespace kestrune::app
