#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <vector>

namespace kestrune::app {

// One saved snapshot file in the list the snapshot repository returns.
struct SnapshotEntry {
  QString path;
  std::int64_t generatedAtUnixMs = 0;
  std::int64_t processCount = 0;

  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

// Prints every field, for test failure messages.
void PrintTo(const SnapshotEntry& entry, std::ostream* out);

// Shared, immutable snapshot entry; compares by identity.
using SnapshotEntryPtr = std::shared_ptr<const SnapshotEntry>;

// The saved snapshots, newest name first.
using SnapshotEntryList = std::vector<SnapshotEntryPtr>;

// A file in the snapshot folder that cannot be read as a saved snapshot, and the failure that
// says why.
struct UnreadableSnapshot {
  QString path;
  std::exception_ptr error;
};

// The files of unreadable saved snapshots, newest name first.
using UnreadableSnapshotList = std::vector<UnreadableSnapshot>;
// Shared, immutable list of unreadable saved snapshots; compares by identity.
using UnreadableSnapshotListPtr = std::shared_ptr<const UnreadableSnapshotList>;

// What one listing of the snapshot folder found.
struct SnapshotListing {
  SnapshotEntryList entries;
  UnreadableSnapshotList unreadable;
};

}  // namespace kestrune::app
