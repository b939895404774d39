// The core's process records and the enumeration that fills them once per poll.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors.h"

namespace kestrune::core {

// The identity of one process instance: a reused pid gets a new key.
struct ProcessKey {
  std::int32_t pid = 0;
  std::uint64_t start_time_unix_ms = 0;

  friend bool operator==(const ProcessKey&, const ProcessKey&) = default;
  friend std::strong_ordering operator<=>(const ProcessKey&, const ProcessKey&) = default;
};

// Hash over both fields of a ProcessKey.
struct ProcessKeyHash {
  std::size_t operator()(const ProcessKey& key) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(key.pid);
    h ^= key.start_time_unix_ms + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return std::hash<std::uint64_t>{}(h);
  }
};

// The run state of a process; the order is the order on the wire.
enum class ProcessState { Running, Sleeping, Stopped, Zombie, Unknown };

// One process of a snapshot; the later stages of a capture fill its usage, rate and subtree fields.
struct ProcessEntry {
  ProcessKey key;
  std::int32_t ppid = 0;
  std::uint32_t uid = 0;
  std::string user;
  ProcessState state = ProcessState::Unknown;
  std::uint64_t rss_bytes = 0;
  std::uint64_t virtual_memory_bytes = 0;
  std::uint64_t cpu_time_nanos = 0;
  std::uint32_t thread_count = 0;
  std::uint32_t open_file_count = 0;
  std::int32_t nice = 0;
  std::int32_t priority = 0;
  double cpu_usage = 0.0;
  double gpu_usage = 0.0;
  double network_in_bytes_per_second = 0.0;
  double network_out_bytes_per_second = 0.0;
  std::uint64_t total_network_in_bytes = 0;
  std::uint64_t total_network_out_bytes = 0;
  double tree_cpu_usage = 0.0;
  double tree_gpu_usage = 0.0;
  std::uint64_t tree_rss_bytes = 0;
  double tree_network_in_bytes_per_second = 0.0;
  double tree_network_out_bytes_per_second = 0.0;
  std::uint64_t descendant_count = 0;
  std::string name;
  std::string executable_path;
  std::string command_line;
  std::string app_bundle_path;
  std::optional<std::string> icon_uri;

  std::int32_t pid() const { return key.pid; }
  std::uint64_t start_time_unix_ms() const { return key.start_time_unix_ms; }

  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// The facts of a process that cannot change while it lives, computed once per identity.
struct StaticProcessInfo {
  std::string user;
  std::string name;
  std::string executable_path;
  std::string command_line;
  std::string app_bundle_path;

  friend bool operator==(const StaticProcessInfo&, const StaticProcessInfo&) = default;
};

// One row of the kernel process table.
struct KinfoEntry {
  std::string name;
  std::int32_t pid = 0;
  std::int32_t ppid = 0;

  friend bool operator==(const KinfoEntry&, const KinfoEntry&) = default;
};

// The per-poll task counters of one process; all zero when they cannot be read.
struct TaskMetrics {
  std::uint64_t rss_bytes = 0;
  std::uint64_t virtual_memory_bytes = 0;
  std::uint64_t cpu_time_nanos = 0;
  std::uint32_t thread_count = 0;
  std::int32_t priority = 0;

  friend bool operator==(const TaskMetrics&, const TaskMetrics&) = default;
};

// What identifies the program a process runs: the executable image and the identity version that
// every exec changes. Both read 0 when the system does not show them (another user's process
// without the right to trace it, a kernel thread, a zombie).
struct ExecIdentity {
  ExecIdentity() = default;
  ExecIdentity(const std::uint8_t (&image_uuid)[16], std::int32_t version_value)
      : version(version_value) {
    std::copy(std::begin(image_uuid), std::end(image_uuid), image.begin());
  }
  std::array<std::uint8_t, 16> image{};
  std::int32_t version = 0;

  friend bool operator==(const ExecIdentity&, const ExecIdentity&) = default;
};

// The static facts of one identity with the names, user id and program identity they were
// computed for. An exec keeps the pid and start time but gives the process another program
// identity (and mostly another command name), a change of user gives it another user name, and a
// kernel thread's name changes with the work it does, often only past the command name's 15
// bytes: any of them makes the facts stale.
struct CachedStatics {
  StaticProcessInfo facts;
  std::array<char, 16> comm{};
  std::array<char, 32> name{};
  std::uint32_t uid = 0;
  ExecIdentity exec;
  // False when the facts were read halfway through an exec (a new executable, no arguments yet):
  // they are read again at the next pass.
  bool settled = true;
};

// The process-wide cache of static facts per identity and of user names per uid.
struct PlatformCache {
  std::unordered_map<ProcessKey, CachedStatics, ProcessKeyHash> statics;
  std::unordered_map<std::uint32_t, std::string> users;
};

// The set of identities one enumeration pass has seen. A pass adds each identity once, in
// process-table order (ascending pids), so the keys are kept in a flat list that is sorted only
// when a pass added them out of order; asked before that, `contains` sorts it first.
class SeenKeys {
 public:
  void reserve(std::size_t count) { keys_.reserve(count); }
  void insert(const ProcessKey& key);
  bool contains(const ProcessKey& key) const;
  // How many distinct identities were added.
  std::size_t size() const {
    settle();
    return keys_.size();
  }

 private:
  void settle() const;

  mutable std::vector<ProcessKey> keys_;
  mutable bool sorted_ = true;
};

// An allocator whose containers leave new elements default-initialised: bytes that a read fills
// before anyone reads them are not zeroed first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }
};

// The raw process table (648 bytes a process at every poll).
using KinfoTable = std::vector<std::byte, DefaultInitAllocator<std::byte>>;

// Lists every process of the machine in process-table order.
EngineResult<std::vector<ProcessEntry>> list_processes();
// Lists every process into the entries of an earlier list, which keep the room of their texts:
// a text that fits where the last one was is copied there without a new allocation. Every field
// of every entry is set anew.
EngineResult<std::vector<ProcessEntry>> list_processes(std::vector<ProcessEntry> reuse);
// The enumeration behind list_processes: one pass over the table under the cache lock.
EngineResult<std::vector<ProcessEntry>> enumerate_processes();
EngineResult<std::vector<ProcessEntry>> enumerate_processes(std::vector<ProcessEntry> reuse);
// Reads the raw process table (648-byte records).
EngineResult<KinfoTable> read_kinfo_all();
// Splits raw process-table bytes into rows, skipping records with a pid of 0 or less.
std::vector<KinfoEntry> parse_kinfo_records(std::span<const std::byte> bytes);
// Builds the entry of one listed process; never fails (falls back to the minimal entry).
ProcessEntry process_entry_for_pid(std::int32_t pid, const KinfoEntry& row, PlatformCache& cache,
                                   SeenKeys& seen);
// Reads the task counters of one process; zeros when they cannot be read.
TaskMetrics task_metrics(std::int32_t pid);
// Maps the BSD status value to a run state.
ProcessState process_state_from_bsd(std::uint32_t status);
// The time base (numerator, denominator), read once per process; (1, 1) when unusable.
std::pair<std::uint32_t, std::uint32_t> mach_timebase();
// Converts time-base ticks to nanoseconds with 128-bit saturating arithmetic.
std::uint64_t ticks_to_nanos(std::uint64_t ticks, std::uint32_t numer, std::uint32_t denom);

// The number of cached static facts (for tests of the pruning).
std::size_t platform_cache_statics_size();

}  // namespace kestrune::core
