/*
 * Prints the app's text records in gtest failure messages. Each PrintTo writes the type name and
 * then every field by name. The QString fields go through the Qt printers, and a nested reason
 * goes through the text pair's own printer, so it reads the same nested as alone.
 */
#include "app/tests/app_printers.h"

#include "app/l10n/l10n.h"
#include "app/repositories/settings_repository.h"
#include "app/services/settings_service.h"
#include "app/tests/qt_printers.h"

namespace kestrune::app {

void PrintTo(const TextInBothLanguages& text, std::ostream* out) {
  *out << "{english: ";
  PrintTo(text.english, out);
  *out << ", german: ";
  PrintTo(text.german, out);
  *out << '}';
}

void PrintTo(const SettingsStoreFailure& failure, std::ostream* out) {
  *out << "SettingsStoreFailure{path: ";
  PrintTo(failure.path, out);
  *out << ", reason: ";
  PrintTo(failure.reason, out);
  *out << ", refusedAtStart: " << (failure.refusedAtStart ? "true" : "false") << '}';
}

void PrintTo(const SettingsFileSetAside& file, std::ostream* out) {
  *out << "SettingsFileSetAside{path: ";
  PrintTo(file.path, out);
  *out << ", keptAs: ";
  PrintTo(file.keptAs, out);
  *out << '}';
}

}  // namespace kestrune::app
