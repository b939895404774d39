/*
 * Maps a locale or a list of preferred languages to one of the two localisations, and keeps Qt's
 * own translator in step with the chosen language. `lookupAppLocalizations` returns one of two
 * function-local static objects, so the reference it gives stays valid for the life of the
 * program. `installToolkitTranslations` keeps the installed translator and the last requested
 * localisation in statics that persist between calls.
 */
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <optional>

namespace kestrune::app {

const AppLocalizations& lookupAppLocalizations(const QLocale& locale) {
  static const AppLocalizationsEn english;
  static const AppLocalizationsDe german;
  if (locale.language() == QLocale::English) return english;
  return german;
}

// The first German or English entry wins: for ["fr", "en-GB", "de"], "fr" is skipped and "en-GB"
// gives English. A list with neither reaches the German default.
AppLocalization localizationForPreferredLanguages(const QStringList& languages) {
  for (const QString& tag : languages) {
    const QLocale::Language language = QLocale(tag).language();
    if (language == QLocale::German) return AppLocalization::german;
    // The C locale is the untranslated system, whose texts are English.
    if (language == QLocale::English || language == QLocale::C) return AppLocalization::english;
  }
  return AppLocalization::german;
}

AppLocalization systemLocalization() {
  return localizationForPreferredLanguages(QLocale::system().uiLanguages());
}

bool installToolkitTranslations(AppLocalization localization) {
  static std::unique_ptr<QTranslator> installed;
  static std::optional<AppLocalization> current;
  // Asking again for the same localisation does nothing. It returns true only if a translator is
  // still installed, or if the language is English, which needs none. A German load that failed
  // keeps returning false until another language is asked for.
  if (current == localization)
    return installed != nullptr || localization == AppLocalization::english;
  current = localization;
  // The old translator is removed before the new one is loaded, so a failed German load leaves no
  // translator installed at all.
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (localization == AppLocalization::english) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_de"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

}  // namespace kestrune::app
