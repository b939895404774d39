// The half of the text helper that reads a view's locale (the interface target).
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

QString txCount(const QWidget* widget, std::int64_t count, const char* englishOne,
                const char* englishOther, const char* germanOne, const char* germanOther) {
  return txCount(localizationOf(widget), count, englishOne, englishOther, germanOne, germanOther);
}

AppLocalization localizationOf(const QWidget* widget) {
  return isEnglish(widget) ? AppLocalization::english : AppLocalization::german;
}

}  // namespace kestrune::app
