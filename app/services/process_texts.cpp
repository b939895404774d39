/*
 * Turns process fields into the localized words and local times that the table shows and the
 * searches test.
 */
#include "app/services/process_texts.h"

#include <QDateTime>

namespace kestrune::app {

QString processStatusText(AppLocalization language, ProcessStatus status) {
  switch (status) {
    case ProcessStatus::running:
      return tx(language, "Running", "Läuft");
    case ProcessStatus::sleeping:
      return tx(language, "Sleeping", "Schläft");
    case ProcessStatus::stopped:
      return tx(language, "Stopped", "Angehalten");
    case ProcessStatus::zombie:
      return tx(language, "Zombie", "Zombie");
    case ProcessStatus::unknown:
      // Breaks to the shared default, so any value not named above also reads as unknown.
      break;
  }
  return tx(language, "Unknown", "Unbekannt");
}

QString timeOfDayText(std::int64_t unixMs) {
  // Values below 1 ms count as unknown and give an empty text, as does a time QDateTime cannot
  // represent.
  const QDateTime local =
      unixMs < 1 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(unixMs, Qt::LocalTime);
  if (!local.isValid()) return {};
  return local.toString(QStringLiteral("HH:mm:ss"));
}

// The same word as the unknown status.
QString unknownTimeText(AppLocalization language) {
  return tx(language, "Unknown", "Unbekannt");
}

}  // namespace kestrune::app
