/*
 * Builds the security facts of a running process and caches them per executable path.
 * security_summary resolves the pid's path, maps path failures to statuses, then consults the
 * cache; on a miss it reads the code-signing status word and the task summary, derives the
 * signing, runtime, architecture and bundle fields, and stores the result. The cache is one
 * mutex-guarded map shared by every caller, created on the first store, where each lookup
 * refreshes an entry's last-used time so the store can evict the stalest entries beyond
 * SECURITY_CACHE_CAPACITY.
 */
#include "security/summary.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "evict_oldest.h"
#include "introspection/task.h"
#include "security/macho.h"

namespace kestrune::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t CS_VALID = 0x1;

// One executable's facts and when they were last handed out.
struct SecurityCacheEntry {
  SecuritySummary summary;
  Clock::time_point last_used;
};

// The process-wide security facts, by executable path; the map exists from the first insertion.
struct SecurityCache {
  std::mutex mutex;
  std::unique_ptr<std::map<std::string, SecurityCacheEntry>> entries;
};

// The cache lives on the heap behind a function-local static and is never deleted, so it stays
// usable until the process exits.
SecurityCache& SECURITY_CACHE() {
  static auto* cache = new SecurityCache;
  return *cache;
}

}  // namespace

std::optional<std::uint32_t> csops_status(std::int32_t pid) {
  std::uint32_t word = 0;
  // A nonzero return from csops means no status word, which the label and flag helpers turn into
  // "unknown" or false.
  if (darwin::csops(pid, darwin::CS_OPS_STATUS, &word, sizeof word) != 0) return std::nullopt;
  return word;
}

std::string signing_label(std::optional<std::uint32_t> flags) {
  if (!flags) return "unknown";
  return (*flags & CS_VALID) != 0 ? "signed" : "unsigned";
}

bool hardened_runtime_from(std::optional<std::uint32_t> flags) {
  return flags && (*flags & CS_RUNTIME_FLAG) != 0;
}

// Returns false for every input; the status word is not read.
bool sandboxed_from(std::optional<std::uint32_t>) {
  return false;
}

// Cuts after the first ".app" followed by a slash: "/Applications/X.app/Contents/MacOS/X" gives
// "/Applications/X.app"; a path with no such component gives an empty string.
std::string bundle_root(const std::string& executable) {
  const std::size_t at = executable.find(".app/");
  if (at == std::string::npos) return {};
  return executable.substr(0, at + 4);
}

std::optional<SecuritySummary> security_cache_lookup(const std::string& executable,
                                                     Clock::time_point now) {
  auto& cache = SECURITY_CACHE();
  std::lock_guard lock(cache.mutex);
  if (!cache.entries) return std::nullopt;
  const auto it = cache.entries->find(executable);
  if (it == cache.entries->end()) return std::nullopt;
  // Refreshing the stamp on each hit is what makes eviction drop the least recently read entry
  // rather than the earliest inserted one.
  it->second.last_used = now;
  return it->second.summary;
}

void security_cache_store(const std::string& executable, const SecuritySummary& summary,
                          Clock::time_point now) {
  auto& cache = SECURITY_CACHE();
  std::lock_guard lock(cache.mutex);
  if (!cache.entries) cache.entries = std::make_unique<std::map<std::string, SecurityCacheEntry>>();
  auto& entries = *cache.entries;
  // A repeat store for the same path overwrites the entry and its stamp instead of adding one, and
  // only then is the map trimmed to capacity.
  entries[executable] = SecurityCacheEntry{summary, now};
  evict_oldest(entries, SECURITY_CACHE_CAPACITY,
               [](const SecurityCacheEntry& entry) { return entry.last_used; });
}

void security_cache_clear() {
  auto& cache = SECURITY_CACHE();
  std::lock_guard lock(cache.mutex);
  if (cache.entries) cache.entries->clear();
}

std::pair<SecuritySummary, IntrospectionStatus> security_summary(std::int32_t pid) {
  // A pid of zero or below is reported as not found without any system call.
  if (pid <= 0) return {{}, IntrospectionStatus::not_found()};
  PathOrStatus exe = pid_path_with_status(pid);
  if (exe.path.empty()) {
    // A live process without an executable (a kernel thread) has no facts to show; it has not
    // ended.
    if (exe.status.kind == IntrospectionStatus::Kind::Failed && exe.status.code == ENOENT)
      return {{}, IntrospectionStatus::failed("process has no executable", ENOENT)};
    // A refused path read means the process is there but not ours to read; anything else means
    // it is gone.
    if (exe.status.kind == IntrospectionStatus::Kind::AccessDenied)
      return {{}, std::move(exe.status)};
    return {{}, IntrospectionStatus::terminated()};
  }
  // A hit returns the facts stored for this path by whichever process was inspected first, without
  // reading this pid's status word or translation state.
  if (auto cached = security_cache_lookup(exe.path, Clock::now()))
    return {std::move(*cached), IntrospectionStatus::complete()};

  const auto flags = csops_status(pid);
  const auto task = read_task_summary(pid);
  // A failed task read counts as not translated.
  const bool translated =
      std::holds_alternative<TaskSummary>(task) && std::get<TaskSummary>(task).translated;

  SecuritySummary summary;
  if (translated) {
    summary.architecture = "x86_64 (Rosetta)";
  } else {
    summary.architecture = architecture_text(exe.path);
    // architecture_text yields exactly "unknown" only when the file has a single slice with an
    // unrecognised cputype; that case also falls back to the host.
    if (summary.architecture == "unknown") summary.architecture = host_architecture();
  }
  summary.signing = signing_label(flags);
  summary.bundle_id = bundle_root(exe.path);
  summary.sandboxed = sandboxed_from(flags);
  summary.hardened_runtime = hardened_runtime_from(flags);
  summary.inspected = true;
  summary.translated = translated;
  security_cache_store(exe.path, summary, Clock::now());
  return {std::move(summary), IntrospectionStatus::complete()};
}

}  // namespace kestrune::core
