#pragma once

#include <QString>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>

#include "app/models/process_enums.h"
#include "app/models/process_identity.h"

namespace kestrune::app {

// One process in one snapshot. Records are shared as `ProcessRecordPtr` and never changed after
// construction; the pointers compare by identity (two separately built records are different
// values to an observable), the records themselves field by field.
struct ProcessRecord {
  std::int64_t pid = 0;
  std::int64_t ppid = 0;
  std::int64_t uid = 0;
  QString user;
  ProcessStatus status = ProcessStatus::unknown;
  std::int64_t rssBytes = 0;
  std::int64_t virtualMemoryBytes = 0;
  std::int64_t cpuTimeNanos = 0;
  std::int64_t threadCount = 0;
  std::int64_t openFileCount = 0;
  std::int64_t nice = 0;
  std::int64_t priority = 0;
  double cpuUsage = 0.0;
  double gpuUsage = 0.0;
  double networkInBytesPerSecond = 0.0;
  double networkOutBytesPerSecond = 0.0;
  std::int64_t totalNetworkInBytes = 0;
  std::int64_t totalNetworkOutBytes = 0;
  double treeCpuUsage = 0.0;
  double treeGpuUsage = 0.0;
  std::int64_t treeRssBytes = 0;
  double treeNetworkInBytesPerSecond = 0.0;
  double treeNetworkOutBytesPerSecond = 0.0;
  std::int64_t descendantCount = 0;
  std::int64_t startTimeUnixMs = 0;
  QString name;
  QString executablePath;
  QString commandLine;
  QString appBundlePath;
  std::optional<QString> iconUri;

  // Returns the identity of this record's process.
  ProcessIdentity identity() const { return ProcessIdentity{pid, startTimeUnixMs}; }

  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

// Prints every field, for test failure messages.
void PrintTo(const ProcessRecord& record, std::ostream* out);

// Shared, immutable process record; compares by identity.
using ProcessRecordPtr = std::shared_ptr<const ProcessRecord>;

}  // namespace kestrune::app
