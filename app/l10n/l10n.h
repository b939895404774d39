#pragma once

// The interface's two languages. The language in force for a view is its QLocale, which the root
// sets and Qt hands down to every descendant (sending QEvent::LocaleChange); every text exists in
// an English and a German form and a view picks one with `tx`. A text is a whole sentence; the
// parts that vary are placeholders filled with QString::arg, never glued fragments:
//
//   title_->setText(tx(this, "Inspector", "Inspektor"));   // again on QEvent::LocaleChange
//   tx(language, "Kill %1 (%2)?", "%1 (%2) beenden?").arg(name, QString::number(pid))
//
// Fill several placeholders in one multi-argument arg(): a chained .arg(a).arg(b) would look for
// %2 inside `a` as well, so a process name such as "%2" would be rewritten.

#include <QLocale>
#include <QString>
#include <cstdint>
#include <exception>

class QWidget;

namespace kestrune::app {

// True when the localisation in force for `widget` is the English one.
bool isEnglish(const QWidget* widget);

// The English or the German literal (both UTF-8), as the localisation in force for `widget` asks.
QString tx(const QWidget* widget, const char* english, const char* german);

// The two localisations and how a stored language code resolves to one: "en" English; "de" and any
// other code German (the supported locales are German, then English).
enum class AppLocalization { english, german };
AppLocalization lookupAppLocalization(const QString& languageCode);

// The same for a localisation known without a widget (painters, models, services' texts).
QString tx(AppLocalization language, const char* english, const char* german);

// A sentence that states a count, in the form the count asks for: English and German both set
// exactly one apart from every other number, 0 included ("1 process", "0 processes", "2 Prozesse").
// The sentence still holds its placeholders; fill them, the count among them, with `arg`.
QString txCount(AppLocalization language, std::int64_t count, const char* englishOne,
                const char* englishOther, const char* germanOne, const char* germanOther);
QString txCount(const QWidget* widget, std::int64_t count, const char* englishOne,
                const char* englishOther, const char* germanOne, const char* germanOther);

// A sentence in both languages, for a text made before it is known which language will show it:
// the failures raised below the views carry both (AppError's two-language form). Fill the
// placeholders of both at once with `arg`.
struct TextInBothLanguages {
  QString english;
  QString german;

  template <typename... Args>
  TextInBothLanguages arg(const Args&... args) const {
    return {english.arg(args...), german.arg(args...)};
  }
  const QString& in(AppLocalization language) const {
    return language == AppLocalization::english ? english : german;
  }
  bool operator==(const TextInBothLanguages&) const = default;
};
TextInBothLanguages txBoth(const char* english, const char* german);

// The text of a failure as the user reads it in `language`: the German text of an error raised
// in both languages, else the failure's own text (see errorText).
QString errorText(const std::exception_ptr& error, AppLocalization language);

// The localisation in force for `widget`, for texts made later or away from it.
AppLocalization localizationOf(const QWidget* widget);

// The locale a view tree gets for a localisation.
QLocale localeFor(AppLocalization localization);

}  // namespace kestrune::app
