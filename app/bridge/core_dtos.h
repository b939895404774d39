#pragma once

// The transfer records as the app receives them from the core, fields in wire order. Unsigned
// 64-bit fields stay unsigned so no value is lost; narrower integers are held as signed 64-bit.
// Records compare by value, lists element by element.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::app {

// The run state of a process, by the core's status index.
enum class ProcessStatusDto { running, sleeping, stopped, zombie, unknown };

// The signal the app asks the core to send, by its index.
enum class ProcessSignalDto { terminate, kill, suspend, resume };

// One process of a snapshot reply.
struct ProcessRecordDto {
  std::int64_t pid = 0;
  std::int64_t ppid = 0;
  std::int64_t uid = 0;
  QString user;
  ProcessStatusDto status = ProcessStatusDto::unknown;
  std::uint64_t rssBytes = 0;
  std::uint64_t virtualMemoryBytes = 0;
  std::uint64_t cpuTimeNanos = 0;
  std::int64_t threadCount = 0;
  std::int64_t openFileCount = 0;
  std::int64_t nice = 0;
  std::int64_t priority = 0;
  double cpuUsage = 0.0;
  double gpuUsage = 0.0;
  double networkInBytesPerSecond = 0.0;
  double networkOutBytesPerSecond = 0.0;
  std::uint64_t totalNetworkInBytes = 0;
  std::uint64_t totalNetworkOutBytes = 0;
  double treeCpuUsage = 0.0;
  double treeGpuUsage = 0.0;
  std::uint64_t treeRssBytes = 0;
  double treeNetworkInBytesPerSecond = 0.0;
  double treeNetworkOutBytesPerSecond = 0.0;
  std::uint64_t descendantCount = 0;
  std::uint64_t startTimeUnixMs = 0;
  QString name;
  QString executablePath;
  QString commandLine;
  QString appBundlePath;
  std::optional<QString> iconUri;
  bool operator==(const ProcessRecordDto&) const = default;
};

// The reply of a snapshot call.
struct ProcessSnapshotDto {
  std::uint64_t generatedAtUnixMs = 0;
  QString platform;
  std::vector<ProcessRecordDto> processes;
  bool operator==(const ProcessSnapshotDto&) const = default;
};

// A process's identity as the core reports it.
struct ProcessIdentityDto {
  std::int64_t pid = 0;
  std::uint64_t startTimeUnixMs = 0;
  bool operator==(const ProcessIdentityDto&) const = default;
};

// Which of its four variants a detail section is.
enum class DetailSectionVariant { available, restricted, unsupported, notFound };

// One detail section: `value` when available, else the core's `reason`.
template <typename T>
struct DetailSectionDto {
  DetailSectionVariant variant = DetailSectionVariant::notFound;
  T value{};
  QString reason;
  bool operator==(const DetailSectionDto&) const = default;
};

// One open file descriptor.
struct FileDescriptorDto {
  std::int64_t fd = 0;
  QString fdType;
  QString description;
  bool operator==(const FileDescriptorDto&) const = default;
};

// One socket endpoint.
struct NetworkEndpointDto {
  QString protocol;
  QString localAddress;
  std::int64_t localPort = 0;
  bool localEstimated = false;
  QString remoteAddress;
  std::int64_t remotePort = 0;
  bool remoteEstimated = false;
  QString connectionState;
  bool operator==(const NetworkEndpointDto&) const = default;
};

// Task-wide thread counters.
struct TaskSummaryDto {
  std::int64_t threadCount = 0;
  std::int64_t machSyscallCount = 0;
  bool translated = false;
  bool operator==(const TaskSummaryDto&) const = default;
};

// One thread.
struct ThreadInfoDto {
  std::uint64_t tid = 0;
  double cpuPercent = 0.0;
  bool cpuEstimated = false;
  QString runState;
  bool operator==(const ThreadInfoDto&) const = default;
};

// The threads section's value.
struct ThreadInspectionDto {
  std::optional<TaskSummaryDto> taskSummary;
  std::vector<ThreadInfoDto> threads;
  bool operator==(const ThreadInspectionDto&) const = default;
};

// The security facts.
struct SecurityDetailDto {
  QString signing;
  QString authority;
  QString teamId;
  QString bundleId;
  QString entitlements;
  bool inspected = false;
  QString origin;
  bool sandboxed = false;
  bool hardenedRuntime = false;
  QString architecture;
  bool translated = false;
  bool operator==(const SecurityDetailDto&) const = default;
};

using FileDetailSectionDto = DetailSectionDto<std::vector<FileDescriptorDto>>;
using SocketDetailSectionDto = DetailSectionDto<std::vector<NetworkEndpointDto>>;
using ThreadDetailSectionDto = DetailSectionDto<ThreadInspectionDto>;
using SecurityDetailSectionDto = DetailSectionDto<SecurityDetailDto>;

// The reply of a detail call.
struct ProcessDetailDto {
  ProcessIdentityDto identity;
  FileDetailSectionDto files;
  SocketDetailSectionDto sockets;
  ThreadDetailSectionDto threads;
  SecurityDetailSectionDto security;
  bool operator==(const ProcessDetailDto&) const = default;
};

}  // namespace kestrune::app
