#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::app {

// One saved snapshot file in the list the snapshot repository returns.
struct SnapshotEntry {
  QString path;
  std::int64_t generatedAtUnixMs = 0;
  std::int64_t processCount = 0;
};

// Shared, immutable snapshot entry; compares by identity.
using SnapshotEntryPtr = std::shared_ptr<const SnapshotEntry>;

// The saved snapshots, newest name first.
using SnapshotEntryList = std::vector<SnapshotEntryPtr>;

}  // namespace kestrune::app
