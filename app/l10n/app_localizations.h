#pragma once

// The two localisations as objects (a view asks only which one is in force; see l10n.h for `tx`)
// and the toolkit's own texts (the text fields' context menus, the file dialog) in the same
// language.

#include <QStringList>

#include "app/l10n/l10n.h"

namespace kestrune::app {

// A localisation; its only question is whether it is the English one.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;
  virtual AppLocalization localization() const = 0;
  virtual QString localeName() const = 0;
  bool isEnglish() const { return localization() == AppLocalization::english; }
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  AppLocalization localization() const override { return AppLocalization::english; }
  QString localeName() const override { return QStringLiteral("en"); }
};

class AppLocalizationsDe final : public AppLocalizations {
 public:
  AppLocalization localization() const override { return AppLocalization::german; }
  QString localeName() const override { return QStringLiteral("de"); }
};

// The localisation for `locale`: English for an English locale, German for any other.
const AppLocalizations& lookupAppLocalizations(const QLocale& locale);

// The localisation for the user's preferred languages, most preferred first: the first German or
// English entry decides (the C locale counts as English); with neither, German.
AppLocalization localizationForPreferredLanguages(const QStringList& languages);

// The localisation the system's preferred languages ask for (the start-up views use it).
AppLocalization systemLocalization();

// Puts Qt's own texts in `localization`'s language (German from qtbase_de.qm; English built in).
// Returns whether the German texts were found when asked for.
bool installToolkitTranslations(AppLocalization localization);

}  // namespace kestrune::app
