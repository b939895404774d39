// The transfer records: the plain values that cross between the core library and the app
// library, each with its fields in wire order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::wire {

// The run state of a process, sent as its zero-based index.
enum class ProcessStatusDto : std::int32_t { running = 0, sleeping, stopped, zombie, unknown };

// The signal the app asks the core to send, sent as its zero-based index.
enum class ProcessSignalDto : std::int32_t { terminate = 0, kill, suspend, resume };

// One process of a snapshot.
struct ProcessRecordDto {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::uint32_t uid = 0;
  std::string user;
  ProcessStatusDto status = ProcessStatusDto::unknown;
  std::uint64_t rss_bytes = 0;
  std::uint64_t virtual_memory_bytes = 0;
  std::uint64_t cpu_time_nanos = 0;
  std::uint32_t thread_count = 0;
  std::uint32_t open_file_count = 0;
  std::int32_t nice = 0;
  std::int32_t priority = 0;
  double cpu_usage = 0;
  double gpu_usage = 0;
  double network_in_bytes_per_second = 0;
  double network_out_bytes_per_second = 0;
  std::uint64_t total_network_in_bytes = 0;
  std::uint64_t total_network_out_bytes = 0;
  double tree_cpu_usage = 0;
  double tree_gpu_usage = 0;
  std::uint64_t tree_rss_bytes = 0;
  double tree_network_in_bytes_per_second = 0;
  double tree_network_out_bytes_per_second = 0;
  std::uint64_t descendant_count = 0;
  std::uint64_t start_time_unix_ms = 0;
  std::string name;
  std::string executable_path;
  std::string command_line;
  std::string app_bundle_path;
  std::optional<std::string> icon_uri;

  bool operator==(const ProcessRecordDto&) const = default;
};

// The result of a snapshot call: every process in the library's order.
struct ProcessSnapshotDto {
  std::uint64_t generated_at_unix_ms = 0;
  std::string platform;
  std::vector<ProcessRecordDto> processes;

  bool operator==(const ProcessSnapshotDto&) const = default;
};

// A process's identity across samples.
struct ProcessIdentityDto {
  std::int32_t pid = 0;
  std::uint64_t start_time_unix_ms = 0;

  bool operator==(const ProcessIdentityDto&) const = default;
};

// The variant of a detail section, sent as an i32 tag before its payload.
enum class DetailSectionTag : std::int32_t {
  available = 0,
  restricted = 1,
  unsupported = 2,
  notFound = 3
};

// One detail section: the value when available, else the reason why it is not.
template <typename T>
struct DetailSectionDto {
  DetailSectionTag tag = DetailSectionTag::notFound;
  T value{};
  std::string reason;

  static DetailSectionDto available(T section_value) {
    return {DetailSectionTag::available, std::move(section_value), {}};
  }
  static DetailSectionDto restricted(std::string why) {
    return {DetailSectionTag::restricted, {}, std::move(why)};
  }
  static DetailSectionDto unsupported(std::string why) {
    return {DetailSectionTag::unsupported, {}, std::move(why)};
  }
  static DetailSectionDto not_found(std::string why) {
    return {DetailSectionTag::notFound, {}, std::move(why)};
  }

  bool operator==(const DetailSectionDto&) const = default;
};

// One open file descriptor of the inspected process.
struct FileDescriptorDto {
  std::int32_t fd = 0;
  std::string fd_type;
  std::string description;

  bool operator==(const FileDescriptorDto&) const = default;
};

// One socket of the inspected process.
struct NetworkEndpointDto {
  std::string protocol;
  std::string local_address;
  std::uint16_t local_port = 0;
  bool local_estimated = false;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  bool remote_estimated = false;
  std::string connection_state;

  bool operator==(const NetworkEndpointDto&) const = default;
};

// The task-wide thread facts of the inspected process.
struct TaskSummaryDto {
  std::int32_t thread_count = 0;
  std::int32_t mach_syscall_count = 0;
  bool translated = false;

  bool operator==(const TaskSummaryDto&) const = default;
};

// One thread of the inspected process.
struct ThreadInfoDto {
  std::uint64_t tid = 0;
  double cpu_percent = 0;
  bool cpu_estimated = false;
  std::string run_state;

  bool operator==(const ThreadInfoDto&) const = default;
};

// The thread section's value: the task summary and the threads.
struct ThreadInspectionDto {
  std::optional<TaskSummaryDto> task_summary;
  std::vector<ThreadInfoDto> threads;

  bool operator==(const ThreadInspectionDto&) const = default;
};

// The security facts of the inspected process.
struct SecurityDetailDto {
  std::string signing;
  std::string authority;
  std::string team_id;
  std::string bundle_id;
  std::string entitlements;
  bool inspected = false;
  std::string origin;
  bool sandboxed = false;
  bool hardened_runtime = false;
  std::string architecture;
  bool translated = false;

  bool operator==(const SecurityDetailDto&) const = default;
};

using FileDetailSectionDto = DetailSectionDto<std::vector<FileDescriptorDto>>;
using SocketDetailSectionDto = DetailSectionDto<std::vector<NetworkEndpointDto>>;
using ThreadDetailSectionDto = DetailSectionDto<ThreadInspectionDto>;
using SecurityDetailSectionDto = DetailSectionDto<SecurityDetailDto>;

// The result of a detail call: the identity asked for and the four sections.
struct ProcessDetailDto {
  ProcessIdentityDto identity;
  FileDetailSectionDto files;
  SocketDetailSectionDto sockets;
  ThreadDetailSectionDto threads;
  SecurityDetailSectionDto security;

  bool operator==(const ProcessDetailDto&) const = default;
};

// The configuration of a network stream.
struct NetworkStreamConfigDto {
  std::uint64_t interval_ms = 0;
  bool stream_flag = false;

  bool operator==(const NetworkStreamConfigDto&) const = default;
};

// The value that stands for one network stream.
struct NetworkStreamControlDto {
  NetworkStreamConfigDto config;
  std::uint64_t started_at_unix_ms = 0;

  bool operator==(const NetworkStreamControlDto&) const = default;
};

// The state of a network stream as reported for its control.
struct NetworkStreamStatusDto {
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t interval_ms = 0;
  bool active = false;

  bool operator==(const NetworkStreamStatusDto&) const = default;
};

// The network rates of one process in a polled batch.
struct NetworkEventDto {
  std::int32_t pid = 0;
  std::uint64_t reserved_1 = 0;
  std::uint64_t bytes_in_per_second = 0;
  std::uint64_t bytes_out_per_second = 0;
  std::uint32_t reserved_2 = 0;

  bool operator==(const NetworkEventDto&) const = default;
};

// One polled batch of network events, in ascending pid order.
struct NetworkEventBatchDto {
  std::uint64_t generated_at_unix_ms = 0;
  std::vector<NetworkEventDto> events;

  bool operator==(const NetworkEventBatchDto&) const = default;
};

}  // namespace kestrune::wire
