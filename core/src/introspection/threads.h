// The threads section of an inspection and the per-thread CPU shares between inspections.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "introspection/proc.h"
#include "introspection/task.h"

namespace kestrune::core {

// One thread of a process.
struct ThreadEntry {
  std::uint64_t tid = 0;
  double cpu_percent = 0.0;
  bool cpu_estimated = false;
  std::string run_state;

  friend bool operator==(const ThreadEntry&, const ThreadEntry&) = default;
};

// The threads section's value: the task summary and the threads by ascending id.
struct ThreadListing {
  std::optional<TaskSummary> task_summary;
  std::vector<ThreadEntry> threads;
};

// One thread's CPU total as read by a listing.
struct ThreadSample {
  std::uint64_t handle = 0;
  std::uint64_t total = 0;
  std::int32_t run_state = 0;
};

// The thread CPU totals of one pid at one moment.
struct ThreadCpuSample {
  std::chrono::steady_clock::time_point taken_at;
  std::unordered_map<std::uint64_t, std::uint64_t> totals;
};

// How many pids and for how long the thread CPU samples are kept.
inline constexpr std::size_t THREAD_SAMPLE_CAPACITY = 64;
inline constexpr std::chrono::seconds THREAD_SAMPLE_MAX_AGE{300};

// The threads of a process, the outcome, and its task summary.
struct ThreadListResult {
  std::vector<ThreadEntry> threads;
  IntrospectionStatus status;
  TaskSummary summary;
};
ThreadListResult list_threads(std::int32_t pid);

// Each sample's share of the CPU time the samples added since the pid's previous sample, and
// whether a previous sample existed; stores the samples as the pid's new sample.
struct ThreadShares {
  std::vector<double> shares;
  bool estimated = false;
};
ThreadShares thread_cpu_shares(std::int32_t pid, const std::vector<ThreadSample>& samples);
// The same at a given monotonic time.
ThreadShares thread_cpu_shares_at(std::int32_t pid, const std::vector<ThreadSample>& samples,
                                  std::chrono::steady_clock::time_point now);

// Removes the pid's cached sample.
void forget_thread_sample(std::int32_t pid);

// Whether the pid has a cached sample (for diagnostics and tests).
bool has_thread_sample(std::int32_t pid);

}  // namespace kestrune::core
