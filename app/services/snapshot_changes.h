#pragma once

#include <vector>

#include "app/models/flat_index.h"
#include "app/models/process_snapshot.h"
#include "app/services/process_tree_links.h"

namespace kestrune::app {

// What showing a snapshot after another changes: the markers of the processes that came and went,
// and the records to show (the new snapshot's, then the ghosts of the processes that went).
struct SnapshotChanges {
  ChangeMarkers markers;
  std::vector<ProcessRecordPtr> display;
};

// Compares `next` with `shown`; `shownHolds(identity)` says whether `shown` has the process. After
// an empty snapshot nothing is marked.
template <typename ShownHolds>
SnapshotChanges changesBetween(const ProcessSnapshot& shown, const ProcessSnapshot& next,
                               ShownHolds&& shownHolds) {
  SnapshotChanges changes;
  changes.display = next.processes;
  if (shown.processes.empty()) return changes;
  FlatIndex<ProcessIdentity> nextIds(next.processes.size());
  for (const ProcessRecordPtr& record : next.processes) {
    if (!record) continue;
    const ProcessIdentity identity = record->identity();
    nextIds.emplace(identity, 0);
    if (!shownHolds(identity)) changes.markers.emplace(identity, ProcessChangeMarker::spawned);
  }
  for (const ProcessRecordPtr& record : shown.processes) {
    if (!record) continue;
    const ProcessIdentity identity = record->identity();
    if (!nextIds.contains(identity) &&
        changes.markers.emplace(identity, ProcessChangeMarker::terminated).second) {
      changes.display.push_back(record);
    }
  }
  return changes;
}

// Returns a lookup of the processes of `snapshot`.
inline FlatIndex<ProcessIdentity> identitiesOf(const ProcessSnapshot& snapshot) {
  FlatIndex<ProcessIdentity> ids(snapshot.processes.size());
  for (const ProcessRecordPtr& record : snapshot.processes) {
    if (record) ids.emplace(record->identity(), 0);
  }
  return ids;
}

}  // namespace kestrune::app
