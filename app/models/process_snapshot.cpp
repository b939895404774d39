/*
 * Supplies the current Unix time in milliseconds and builds empty snapshots stamped with that
 * time, the platform "unknown" and an optional error.
 */
#include "app/models/process_snapshot.h"

#include <QDateTime>

namespace kestrune::app {

std::int64_t currentUnixMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

ProcessSnapshotPtr ProcessSnapshot::empty(std::optional<QString> error) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = currentUnixMs();
  snapshot->platform = QStringLiteral("unknown");
  snapshot->error = std::move(error);
  return snapshot;
}

}  // namespace kestrune::app
