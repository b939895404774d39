// The half of the text helper that needs no widget: the services and models use it too.
#include "app/l10n/l10n.h"
#include "app/utils/errors.h"
#include "runtime/plugins/preference_store_plugin.h"

namespace kestrune::app {

QString tx(AppLocalization language, const char* english, const char* german) {
  return QString::fromUtf8(language == AppLocalization::english ? english : german);
}

QString txCount(AppLocalization language, std::int64_t count, const char* englishOne,
                const char* englishOther, const char* germanOne, const char* germanOther) {
  // Only a count of exactly 1 takes the "one" form. 0, -1 and 2 all take the "other" form.
  return count == 1 ? tx(language, englishOne, germanOne) : tx(language, englishOther, germanOther);
}

TextInBothLanguages txBoth(const char* english, const char* german) {
  return {QString::fromUtf8(english), QString::fromUtf8(german)};
}

namespace {

// The preference store's refusal of its file, as the user reads it.
QString preferenceFileText(const runtime::PreferenceFileError& error, AppLocalization language) {
  // `tooLarge` returns from inside the switch. `notRegularFile` breaks out to the shared text
  // after the switch, and so does any other problem value.
  switch (error.problem()) {
    case runtime::PreferenceFileError::Problem::tooLarge:
      // Both placeholders are filled in one `arg` call, so a path that contains "%2" is not
      // rewritten.
      return tx(language, "The preference file %1 is larger than %2 bytes.",
                "Die Einstellungsdatei %1 ist größer als %2 Bytes.")
          .arg(error.path(), QString::number(runtime::PreferenceStore::kMaxFileBytes));
    case runtime::PreferenceFileError::Problem::notRegularFile:
      break;
  }
  return tx(language, "The preference file %1 is not a regular file.",
            "Die Einstellungsdatei %1 ist keine reguläre Datei.")
      .arg(error.path());
}

}  // namespace

// The preference-file error is caught first and worded in either language. An AppError gives its
// own German text only when German is asked for; in English it falls through to the
// single-argument errorText. Any other exception, and a null pointer, also end there.
QString errorText(const std::exception_ptr& error, AppLocalization language) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const runtime::PreferenceFileError& e) {
      return preferenceFileText(e, language);
    } catch (const AppError& e) {
      if (language == AppLocalization::german) return e.germanMessage();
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

// Each localisation gets a fixed territory as well: United States for English, Germany for German.
QLocale localeFor(AppLocalization localization) {
  return localization == AppLocalization::english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                  : QLocale(QLocale::German, QLocale::Germany);
}

}  // namespace kestrune::app
