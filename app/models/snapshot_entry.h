#pragma once

#include <QString>
#include <cstdint>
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

}  // namespace kestrune::app
