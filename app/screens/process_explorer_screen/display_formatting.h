#pragma once

// How the explorer writes sizes, rates, shares, times and flags, the same everywhere. Pure
// functions; a value that is not a finite number reads as 0 or, when too large to write, as the
// largest one.

#include <QString>
#include <cstdint>

#include "app/l10n/l10n.h"
#include "app/models/process_enums.h"

class QWidget;

namespace kestrune::app {

struct ProcessRecord;

// `value` with exactly `decimals` digits after the point, halves rounded away from zero on the
// exact value the double holds ("1.3" for 1.25 with one decimal); NaN reads as 0, magnitudes
// above 1e15 (infinities included) as 1e15.
QString formatFixed(double value, int decimals);

// A byte count with a unit of B, KB, MB, GB or TB ("1.5 KB"); below 1 reads "0 B".
QString formatBytes(std::int64_t bytes);

// A rate in bytes per second, rounded to whole bytes ("1.5 KB/s").
QString formatRate(double bytesPerSecond);

// A share in percent of one logical CPU: one decimal below 10, none from 10 on ("9.9%", "10%").
QString formatPercent(double percent);

// The local time of day of a unix time in milliseconds ("07:05:03"), or "Unknown" ("Unbekannt").
QString formatUnixMs(std::int64_t unixMs, AppLocalization language = AppLocalization::english);

// The status as the table's cell writes it: "Running", "Sleeping", "Stopped", "Zombie",
// "Unknown" ("Läuft", "Schläft", "Angehalten", "Zombie", "Unbekannt").
QString statusLabel(AppLocalization language, ProcessStatus status);

// The status as the details write it, in lower case: "running", "sleeping", "stopped", "zombie",
// "unknown" ("läuft", "schläft", "angehalten", "Zombie", "unbekannt").
QString statusName(AppLocalization language, ProcessStatus status);

// "Yes" / "No" in English, "Ja" / "Nein" in German.
QString formatBool(AppLocalization language, bool value);
QString formatBool(const QWidget* context, bool value);

// The text itself, or "-" when it holds only white space.
QString dashIfEmpty(const QString& text);

// "Process " (German "Prozess ") followed by the pid: the name shown while privacy mode is on.
QString privacyDisplayName(AppLocalization language, std::int64_t pid);

// The record's name as shown (its first kShownNameClusters grapheme clusters, then "…"), or its
// privacy display name while privacy mode is on.
QString processDisplayName(const ProcessRecord& record, bool privacyMode, AppLocalization language);

}  // namespace kestrune::app
