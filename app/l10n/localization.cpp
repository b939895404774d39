// The half of the text helper that needs no widget: the services and models use it too.
#include "app/l10n/l10n.h"
#include "app/utils/errors.h"

namespace kestrune::app {

QString tx(AppLocalization language, const char* english, const char* german) {
  return QString::fromUtf8(language == AppLocalization::english ? english : german);
}

TextInBothLanguages txBoth(const char* english, const char* german) {
  return {QString::fromUtf8(english), QString::fromUtf8(german)};
}

QString errorText(const std::exception_ptr& error, AppLocalization language) {
  if (language == AppLocalization::german && error) {
    try {
      std::rethrow_exception(error);
    } catch (const AppError& e) {
      return e.germanMessage();
    } catch (...) {
    }
  }
  return errorText(error);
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
