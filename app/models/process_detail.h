#pragma once

#include "app/models/process_identity.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrune::app {

// One open file descriptor of the inspected process.
struct FileDescriptorInfo {
  std::int64_t fd = 0;
  QString fdType;
  QString description;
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
};

// Task-wide counters of the inspected process.
struct TaskSummaryInfo {
  std::int64_t threadCount = 0;
  std::int64_t machSyscallCount = 0;
};

// One thread of the inspected process.
struct ThreadInfo {
  std::int64_t tid = 0;
  double cpuPercent = 0.0;
  bool cpuEstimated = false;
  QString runState;
};

// The threads section's payload: the task summary when known and the threads.
struct ThreadInspectionInfo {
  std::optional<TaskSummaryInfo> taskSummary;
  std::vector<ThreadInfo> threads;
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
};

// A section that could be read, with its payload.
template <typename T>
struct ProcessDetailAvailable {
  T value;
};

// A section the system refused, or whose reading failed.
struct ProcessDetailRestricted {
  QString reason;
};

// A section that cannot be read on this platform.
struct ProcessDetailUnsupported {
  QString reason;
};

// A section of a process that was not found or has ended.
struct ProcessDetailNotFound {
  QString reason;
};

// One detail section: exactly one of the four variants; consumers visit it exhaustively.
template <typename T>
using ProcessDetailSection =
    std::variant<ProcessDetailAvailable<T>, ProcessDetailRestricted, ProcessDetailUnsupported, ProcessDetailNotFound>;

// The inspected process's four sections.
struct ProcessDetail {
  ProcessIdentity identity;
  ProcessDetailSection<std::vector<FileDescriptorInfo>> files;
  ProcessDetailSection<std::vector<NetworkEndpointInfo>> sockets;
  ProcessDetailSection<ThreadInspectionInfo> threads;
  ProcessDetailSection<SecurityDetailInfo> security;
};

// Shared, immutable process detail; compares by identity.
using ProcessDetailPtr = std::shared_ptr<const ProcessDetail>;

}  // namespace kestrune::app
