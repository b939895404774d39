#include "process.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/darwin_api.h"
#include "poison_on_unwind.h"
#include "process_entry_fields.h"
#include "saturating.h"
#include "statics.h"

namespace kestrune::core {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
__extension__ using u128 = unsigned __int128;

// The process-wide cache with its lock and the mark left by a pass that ended by an exception.
struct LockedPlatformCache {
  std::mutex mutex;
  bool poisoned = false;
  PlatformCache cache;
};

LockedPlatformCache& platform_cache() {
  static auto* cache = new LockedPlatformCache;
  return *cache;
}

template <class T>
T read_native(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// The name a process-table row gives its process: the command name, or "pid-N" when it has none.
std::string row_name(std::int32_t pid, std::span<const char> comm) {
  std::string name = c_field_text(comm);
  if (name.empty()) {
    name = "pid-" + std::to_string(pid);
  }
  return name;
}

// One row of the raw process table as a pass reads it: the row's name is only needed when static
// facts are computed, so it is made from the record's bytes then and not for every row.
struct TableRow {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  // The row's name as parse_kinfo_records made it, or the raw command-name field to make it from.
  const std::string* name = nullptr;
  std::span<const char> comm;

  std::string name_text() const { return name != nullptr ? *name : row_name(pid, comm); }
};

// Fills `entry` (a fresh or renewed one) as the entry of a process whose BSD information cannot
// be read.
void fill_minimal_entry(ProcessEntry& entry, const TableRow& row) {
  const std::string name = row.name_text();
  entry.key = ProcessKey{row.pid, 0};
  entry.ppid = row.ppid;
  entry.uid = 0;
  entry.user = "0";
  entry.state = ProcessState::Unknown;
  entry.executable_path = read_executable_path(row.pid);
  entry.command_line = process_arguments(row.pid);
  entry.app_bundle_path = derive_app_bundle_path(entry.executable_path);
  entry.name = display_name("", name, entry.executable_path, name);
}

const std::string& cached_user_name(PlatformCache& cache, std::uint32_t uid) {
  auto found = cache.users.find(uid);
  if (found == cache.users.end()) {
    found = cache.users.emplace(uid, user_name(uid)).first;
  }
  return found->second;
}

// The room of the last process-table read, kept for the next one: a fresh buffer of that size at
// every poll costs a page fault for every page the read writes. Room far beyond what the last read
// needed is let go, so the memory of a large load that ended goes back at the next poll.
struct SpareTable {
  std::mutex mutex;
  KinfoTable bytes;
};

SpareTable& spare_table() {
  static auto* spare = new SpareTable;
  return *spare;
}

KinfoTable take_spare_table() {
  SpareTable& spare = spare_table();
  std::lock_guard lock(spare.mutex);
  return std::exchange(spare.bytes, KinfoTable());
}

// The command-name field of one raw record.
std::span<const char> kinfo_comm_field(const std::byte* record) {
  return {reinterpret_cast<const char*>(record + darwin::KINFO_P_COMM_OFFSET),
          darwin::KINFO_P_COMM_SIZE};
}

// Sets every field of an entry of an earlier list back to its default but the texts, which the
// fill assigns (each into the room it has).
void renew_entry(ProcessEntry& entry) {
  kProcessEntryFields.for_each([&entry](const auto& field) {
    auto& value = entry.*std::remove_cvref_t<decltype(field)>::member;
    using Value = std::remove_cvref_t<decltype(value)>;
    if constexpr (!std::is_same_v<Value, std::string>) value = Value{};
  });
}

// Fills `entry` (a fresh or renewed one) as the entry of one listed process; never fails (falls
// back to the minimal entry).
void fill_entry(ProcessEntry& entry, const TableRow& row, PlatformCache& cache, SeenKeys& seen);

void keep_spare_table(KinfoTable bytes) {
  constexpr std::size_t kSlack = 64 * 1024;
  if (bytes.capacity() > 2 * bytes.size() + kSlack) return;
  SpareTable& spare = spare_table();
  std::lock_guard lock(spare.mutex);
  spare.bytes = std::move(bytes);
}

}  // namespace

EngineResult<std::vector<ProcessEntry>> list_processes() {
  return enumerate_processes();
}

EngineResult<std::vector<ProcessEntry>> list_processes(std::vector<ProcessEntry> reuse) {
  return enumerate_processes(std::move(reuse));
}

EngineResult<std::vector<ProcessEntry>> enumerate_processes() {
  return enumerate_processes(std::vector<ProcessEntry>());
}

EngineResult<std::vector<ProcessEntry>> enumerate_processes(std::vector<ProcessEntry> reuse) {
  auto table = read_kinfo_all();
  if (!table) {
    return EngineResult<std::vector<ProcessEntry>>::err(std::move(table).error());
  }
  auto& shared = platform_cache();
  std::lock_guard lock(shared.mutex);
  if (shared.poisoned) {
    return EngineResult<std::vector<ProcessEntry>>::err(EngineError::lock_poisoned());
  }
  PoisonOnUnwind guard(shared.poisoned);

  SeenKeys seen;
  const std::span<const std::byte> bytes = table.value();
  const std::size_t count = bytes.size() / darwin::KINFO_PROC_SIZE;
  seen.reserve(count);
  std::vector<ProcessEntry> entries = std::move(reuse);
  entries.reserve(count);
  std::size_t used = 0;
  // Every entry is built in its place in the list, straight from the table's records.
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* record = bytes.data() + i * darwin::KINFO_PROC_SIZE;
    TableRow row;
    row.pid = read_native<std::int32_t>(record + darwin::KINFO_P_PID_OFFSET);
    if (row.pid <= 0) {
      continue;
    }
    row.ppid = read_native<std::int32_t>(record + darwin::KINFO_E_PPID_OFFSET);
    row.comm = kinfo_comm_field(record);
    if (used < entries.size()) {
      ProcessEntry& entry = entries[used];
      renew_entry(entry);
      fill_entry(entry, row, shared.cache, seen);
    } else {
      fill_entry(entries.emplace_back(), row, shared.cache, seen);
    }
    ++used;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(used), entries.end());
  // The room of a much larger list (a large load that ended) is let go.
  if (entries.capacity() > 2 * used + 64) {
    entries.shrink_to_fit();
  }
  // The raw table (648 bytes a process) is done with: keep its room for the next read.
  keep_spare_table(std::move(table.value()));
  // Every identity seen is cached by now: the cache holds others only when it is larger.
  if (shared.cache.statics.size() > seen.size()) {
    std::erase_if(shared.cache.statics,
                  [&](const auto& item) { return !seen.contains(item.first); });
  }
  return EngineResult<std::vector<ProcessEntry>>::ok(std::move(entries));
}

EngineResult<KinfoTable> read_kinfo_all() {
  int mib[3] = {darwin::CTL_KERN, darwin::KERN_PROC, darwin::KERN_PROC_ALL};
  std::size_t size = 0;
  const int probe = darwin::sysctl(mib, 3, nullptr, &size, nullptr, 0);
  if (probe != 0 || size == 0) {
    return EngineResult<KinfoTable>::err(EngineError::enumeration_failed(
        "sysctl(KERN_PROC_ALL) size probe failed: " + std::to_string(probe)));
  }
  // The kept bytes are stale: cleared first, a buffer that must grow copies none of them.
  KinfoTable buffer = take_spare_table();
  buffer.clear();
  buffer.resize(size);
  if (darwin::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0) {
    return EngineResult<KinfoTable>::err(
        EngineError::enumeration_failed("sysctl(KERN_PROC_ALL) failed"));
  }
  // The call fills every record up to the size it reports; only those bytes are kept.
  buffer.resize(std::min(size, buffer.size()));
  return EngineResult<KinfoTable>::ok(std::move(buffer));
}

void SeenKeys::insert(const ProcessKey& key) {
  if (!keys_.empty() && !(keys_.back() < key)) sorted_ = false;
  keys_.push_back(key);
}

void SeenKeys::settle() const {
  if (sorted_) return;
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  sorted_ = true;
}

bool SeenKeys::contains(const ProcessKey& key) const {
  settle();
  return std::binary_search(keys_.begin(), keys_.end(), key);
}

std::vector<KinfoEntry> parse_kinfo_records(std::span<const std::byte> bytes) {
  std::vector<KinfoEntry> rows;
  const std::size_t count = bytes.size() / darwin::KINFO_PROC_SIZE;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* record = bytes.data() + i * darwin::KINFO_PROC_SIZE;
    const auto pid = read_native<std::int32_t>(record + darwin::KINFO_P_PID_OFFSET);
    if (pid <= 0) {
      continue;
    }
    KinfoEntry row;
    row.pid = pid;
    row.ppid = read_native<std::int32_t>(record + darwin::KINFO_E_PPID_OFFSET);
    row.name = row_name(pid, kinfo_comm_field(record));
    rows.push_back(std::move(row));
  }
  return rows;
}

ProcessEntry process_entry_for_pid(std::int32_t pid, const KinfoEntry& row, PlatformCache& cache,
                                   SeenKeys& seen) {
  TableRow table_row;
  table_row.pid = pid;
  table_row.ppid = row.ppid;
  table_row.name = &row.name;
  ProcessEntry entry;
  fill_entry(entry, table_row, cache, seen);
  return entry;
}

namespace {

void fill_entry(ProcessEntry& entry, const TableRow& row, PlatformCache& cache, SeenKeys& seen) {
  const std::int32_t pid = row.pid;
  darwin::proc_bsdinfowithuniqid with_identity{};
  if (darwin::proc_pidinfo(pid, darwin::PROC_PIDT_BSDINFOWITHUNIQID, 0, &with_identity,
                           sizeof(with_identity)) < 1) {
    fill_minimal_entry(entry, row);
    return;
  }
  const darwin::proc_bsdinfo& info = with_identity.pbsd;
  const ExecIdentity exec{with_identity.p_uniqidentifier.p_uuid,
                          with_identity.p_uniqidentifier.p_idversion};
  const TaskMetrics metrics = task_metrics(pid);

  const std::uint64_t seconds_ms =
      info.pbi_start_tvsec > kMaxU64 / 1000 ? kMaxU64 : info.pbi_start_tvsec * 1000;
  const std::uint64_t micros_ms = info.pbi_start_tvusec / 1000;
  const std::uint64_t start = saturating_add(seconds_ms, micros_ms);
  const ProcessKey key{pid, start};
  seen.insert(key);

  std::array<char, 16> comm_bytes{};
  static_assert(sizeof(info.pbi_comm) == sizeof(comm_bytes));
  std::memcpy(comm_bytes.data(), info.pbi_comm, comm_bytes.size());
  std::array<char, 32> name_bytes{};
  static_assert(sizeof(info.pbi_name) == sizeof(name_bytes));
  std::memcpy(name_bytes.data(), info.pbi_name, name_bytes.size());
  auto found = cache.statics.find(key);
  // An exec shows in the program's identity even when it keeps the command name and user; a zombie
  // runs nothing any more (its identity reads empty), so its facts stay those of its last program.
  const bool zombie = process_state_from_bsd(info.pbi_status) == ProcessState::Zombie;
  if (found == cache.statics.end() || found->second.comm != comm_bytes ||
      found->second.name != name_bytes || found->second.uid != info.pbi_uid ||
      !found->second.settled || (found->second.exec != exec && !zombie)) {
    // The executable an unsettled read found, to tell an exec still halfway from a program that
    // runs without arguments (or blanked them) for good.
    const std::string unsettled_executable = found != cache.statics.end() && !found->second.settled
                                                 ? found->second.facts.executable_path
                                                 : std::string();
    StaticProcessInfo facts;
    facts.executable_path = read_executable_path(pid);
    facts.command_line = process_arguments(pid);
    const std::string comm = c_field_text(info.pbi_comm);
    const std::string bsd_name = c_field_text(info.pbi_name);
    facts.app_bundle_path = derive_app_bundle_path(facts.executable_path);
    facts.user = cached_user_name(cache, info.pbi_uid);
    facts.name = display_name(bsd_name, comm, facts.executable_path, row.name_text());
    // Caught halfway through an exec, a process shows its new executable before its arguments: it
    // is read again at the next pass. The same executable still without arguments is how it stays.
    const bool halfway = facts.command_line.empty() && !facts.executable_path.empty();
    const bool settled = !halfway || facts.executable_path == unsettled_executable;
    found = cache.statics
                .insert_or_assign(key, CachedStatics{std::move(facts), comm_bytes, name_bytes,
                                                     info.pbi_uid, exec, settled})
                .first;
  }
  const StaticProcessInfo& facts = found->second.facts;

  entry.key = key;
  entry.ppid = static_cast<std::int32_t>(info.pbi_ppid);
  entry.uid = info.pbi_uid;
  entry.user = facts.user;
  entry.state = process_state_from_bsd(info.pbi_status);
  entry.rss_bytes = metrics.rss_bytes;
  entry.virtual_memory_bytes = metrics.virtual_memory_bytes;
  entry.cpu_time_nanos = metrics.cpu_time_nanos;
  entry.thread_count = metrics.thread_count;
  entry.open_file_count = info.pbi_nfiles;
  entry.nice = info.pbi_nice;
  entry.priority = metrics.priority;
  entry.tree_rss_bytes = metrics.rss_bytes;
  entry.name = facts.name;
  entry.executable_path = facts.executable_path;
  entry.command_line = facts.command_line;
  entry.app_bundle_path = facts.app_bundle_path;
}

}  // namespace

TaskMetrics task_metrics(std::int32_t pid) {
  darwin::proc_taskinfo info{};
  if (darwin::proc_pidinfo(pid, darwin::PROC_PIDTASKINFO, 0, &info, sizeof(info)) < 1) {
    return TaskMetrics{};
  }
  const auto [numer, denom] = mach_timebase();
  const std::uint64_t ticks = saturating_add(info.pti_total_user, info.pti_total_system);
  TaskMetrics metrics;
  metrics.rss_bytes = info.pti_resident_size;
  metrics.virtual_memory_bytes = info.pti_virtual_size;
  metrics.cpu_time_nanos = ticks_to_nanos(ticks, numer, denom);
  metrics.thread_count =
      info.pti_threadnum < 0 ? 0 : static_cast<std::uint32_t>(info.pti_threadnum);
  metrics.priority = info.pti_priority;
  return metrics;
}

ProcessState process_state_from_bsd(std::uint32_t status) {
  switch (status) {
    case 1:
    case 2:
      return ProcessState::Running;
    case 3:
      return ProcessState::Sleeping;
    case 4:
      return ProcessState::Stopped;
    case 5:
      return ProcessState::Zombie;
    default:
      return ProcessState::Unknown;
  }
}

std::pair<std::uint32_t, std::uint32_t> mach_timebase() {
  static const std::pair<std::uint32_t, std::uint32_t> base = [] {
    darwin::mach_timebase_info_data_t info{};
    if (darwin::mach_timebase_info(&info) != 0 || info.numer == 0 || info.denom == 0) {
      return std::pair<std::uint32_t, std::uint32_t>(1, 1);
    }
    return std::pair<std::uint32_t, std::uint32_t>(info.numer, info.denom);
  }();
  return base;
}

std::uint64_t ticks_to_nanos(std::uint64_t ticks, std::uint32_t numer, std::uint32_t denom) {
  // A time base of one to one (this system's) is the identity: no 128-bit division per process.
  if (denom == 0 || numer == denom) {
    return ticks;
  }
  const u128 product = static_cast<u128>(ticks) * numer;
  const u128 nanos = product / denom;
  return nanos > kMaxU64 ? kMaxU64 : static_cast<std::uint64_t>(nanos);
}

std::size_t platform_cache_statics_size() {
  auto& shared = platform_cache();
  std::lock_guard lock(shared.mutex);
  return shared.cache.statics.size();
}

}  // namespace kestrune::core
