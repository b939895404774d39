#pragma once

#include <QString>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/models/process_identity.h"

namespace kestrune::app {

// One open file descriptor of the inspected process.
struct FileDescriptorInfo {
  std::int64_t fd = 0;
  QString fdType;
  QString description;

  friend bool operator==(const FileDescriptorInfo&, const FileDescriptorInfo&) = default;
};

// One socket endpoint of the inspected process.
struct NetworkEndpointInfo {
  QString protocol;
  QString localAddress;
  std::int64_t localPort = 0;
  bool localEstimated = false;
  QString remoteAddress;
  std::int64_t remotePort = 0;
  bool remoteEstimated = false;
  QString connectionState;

  friend bool operator==(const NetworkEndpointInfo&, const NetworkEndpointInfo&) = default;
};

// Task-wide counters of the inspected process.
struct TaskSummaryInfo {
  std::int64_t threadCount = 0;
  std::int64_t machSyscallCount = 0;

  friend bool operator==(const TaskSummaryInfo&, const TaskSummaryInfo&) = default;
};

// One thread of the inspected process.
struct ThreadInfo {
  std::int64_t tid = 0;
  double cpuPercent = 0.0;
  bool cpuEstimated = false;
  QString runState;

  friend bool operator==(const ThreadInfo&, const ThreadInfo&) = default;
};

// The threads section's payload: the task summary when known and the threads.
struct ThreadInspectionInfo {
  std::optional<TaskSummaryInfo> taskSummary;
  std::vector<ThreadInfo> threads;

  friend bool operator==(const ThreadInspectionInfo&, const ThreadInspectionInfo&) = default;
};

// Code-signing, sandbox and architecture facts of the inspected process.
struct SecurityDetailInfo {
  QString signing;
  QString authority;
  QString teamId;
  QString bundleId;
  QString entitlements;
  QString origin;
  bool sandboxed = false;
  bool hardenedRuntime = false;
  QString architecture;
  bool translated = false;

  friend bool operator==(const SecurityDetailInfo&, const SecurityDetailInfo&) = default;
};

// A section that could be read, with its payload.
template <typename T>
struct ProcessDetailAvailable {
  T value;

  friend bool operator==(const ProcessDetailAvailable&, const ProcessDetailAvailable&) = default;
};

// A section the system refused, or whose reading failed.
struct ProcessDetailRestricted {
  QString reason;

  friend bool operator==(const ProcessDetailRestricted&, const ProcessDetailRestricted&) = default;
};

// A section that cannot be read on this platform.
struct ProcessDetailUnsupported {
  QString reason;

  friend bool operator==(const ProcessDetailUnsupported&,
                         const ProcessDetailUnsupported&) = default;
};

// A section of a process that was not found or has ended.
struct ProcessDetailNotFound {
  QString reason;

  friend bool operator==(const ProcessDetailNotFound&, const ProcessDetailNotFound&) = default;
};

// One detail section: exactly one of the four variants; consumers visit it exhaustively.
template <typename T>
using ProcessDetailSection = std::variant<ProcessDetailAvailable<T>, ProcessDetailRestricted,
                                          ProcessDetailUnsupported, ProcessDetailNotFound>;

// The inspected process's four sections.
struct ProcessDetail {
  ProcessIdentity identity;
  ProcessDetailSection<std::vector<FileDescriptorInfo>> files;
  ProcessDetailSection<std::vector<NetworkEndpointInfo>> sockets;
  ProcessDetailSection<ThreadInspectionInfo> threads;
  ProcessDetailSection<SecurityDetailInfo> security;

  friend bool operator==(const ProcessDetail&, const ProcessDetail&) = default;
};

// Prints the identity and each section, for test failure messages.
void PrintTo(const ProcessDetail& detail, std::ostream* out);

// Shared, immutable process detail; compares by identity.
using ProcessDetailPtr = std::shared_ptr<const ProcessDetail>;

}  // namespace kestrune::app
