#pragma once

// How a failed comparison prints the app's records of texts: each field by its name, its texts as
// texts (app/tests/qt_printers.h), not as one byte dump of the whole object. The build includes
// this header ahead of every file of the app's test suites, so every file prints these types the
// same way.

#include <ostream>

namespace kestrune::app {

struct TextInBothLanguages;
struct SettingsStoreFailure;
struct SettingsFileSetAside;

// Writes {english: "...", german: "..."}.
void PrintTo(const TextInBothLanguages& text, std::ostream* out);
// Writes SettingsStoreFailure{path: "...", reason: {...}, refusedAtStart: false}.
void PrintTo(const SettingsStoreFailure& failure, std::ostream* out);
// Writes SettingsFileSetAside{path: "...", keptAs: "..."}.
void PrintTo(const SettingsFileSetAside& file, std::ostream* out);

}  // namespace kestrune::app
