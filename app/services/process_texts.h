#pragma once

// The words the process table writes for a status and a start time, in the user's language. The
// table shows them and the tree search tests them, so a search finds exactly what the user reads.

#include <QString>
#include <cstdint>

#include "app/l10n/l10n.h"
#include "app/models/process_enums.h"

namespace kestrune::app {

// "Running", "Sleeping", "Stopped", "Zombie", "Unknown" ("Läuft", "Schläft", "Angehalten",
// "Zombie", "Unbekannt").
QString processStatusText(AppLocalization language, ProcessStatus status);

// The local time of day of a unix time in milliseconds ("07:05:03"), or an empty text when it has
// none (below 1 ms, or beyond the dates the clock can write).
QString timeOfDayText(std::int64_t unixMs);

// "Unknown" ("Unbekannt"): written in place of a time that is not known.
QString unknownTimeText(AppLocalization language);

}  // namespace kestrune::app
