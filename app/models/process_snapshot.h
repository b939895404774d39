#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/process_record.h"

namespace kestrune::app {

struct ProcessSnapshot;

// Shared, immutable snapshot; compares by identity.
using ProcessSnapshotPtr = std::shared_ptr<const ProcessSnapshot>;

// The whole process list at one moment, or the failure that stands in for it.
struct ProcessSnapshot {
  std::int64_t generatedAtUnixMs = 0;
  QString platform;
  std::vector<ProcessRecordPtr> processes;
  std::optional<QString> error;

  // Returns a snapshot taken now on platform "unknown" with no processes, carrying `error` when
  // given.
  static ProcessSnapshotPtr empty(std::optional<QString> error = std::nullopt);
};

// Returns the current time in milliseconds since the Unix epoch.
std::int64_t currentUnixMs();

}  // namespace kestrune::app
