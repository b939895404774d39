/*
 * Lists a process's threads with each thread's share of the CPU time used since that pid's
 * previous listing. Per-pid CPU totals live in one process-wide cache guarded by a mutex.
 * thread_cpu_shares_at reads the stored sample, replaces it with the current one and prunes by age
 * and capacity. A failed listing forgets the pid's sample, so the next success reports no
 * estimate.
 */
#include "introspection/threads.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "evict_oldest.h"
#include "saturating.h"

namespace kestrune::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LISTING_BUFFER_BYTES = 64 * 1024;

// The process-wide thread CPU samples, by pid.
struct ThreadCpuSamples {
  std::mutex mutex;
  std::map<std::int32_t, ThreadCpuSample> by_pid;
};

ThreadCpuSamples& THREAD_CPU_SAMPLES() {
  // The cache is never deleted, so it is not destroyed at program exit.
  static auto* samples = new ThreadCpuSamples;
  return *samples;
}

// Drops samples older than the maximum age or taken after `now`, then the oldest beyond capacity.
void prune(std::map<std::int32_t, ThreadCpuSample>& cache, Clock::time_point now) {
  std::erase_if(cache, [now](const auto& item) {
    const auto taken = item.second.taken_at;
    // Samples stamped after now are also dropped, which can happen when a caller passes an earlier
    // time.
    return taken > now || now - taken > THREAD_SAMPLE_MAX_AGE;
  });
  evict_oldest(cache, THREAD_SAMPLE_CAPACITY,
               [](const ThreadCpuSample& sample) { return sample.taken_at; });
}

}  // namespace

ThreadShares thread_cpu_shares(std::int32_t pid, const std::vector<ThreadSample>& samples) {
  return thread_cpu_shares_at(pid, samples, Clock::now());
}

ThreadShares thread_cpu_shares_at(std::int32_t pid, const std::vector<ThreadSample>& samples,
                                  Clock::time_point now) {
  ThreadCpuSample current{now, {}};
  for (const auto& sample : samples) current.totals[sample.handle] = sample.total;
  ThreadShares result{std::vector<double>(samples.size(), 0.0), false};

  auto& cache = THREAD_CPU_SAMPLES();
  std::lock_guard lock(cache.mutex);
  // Pruning first keeps an expired sample from serving as the baseline.
  prune(cache.by_pid, now);
  if (const auto it = cache.by_pid.find(pid);
      it != cache.by_pid.end() && now - it->second.taken_at > Clock::duration::zero()) {
    result.estimated = true;
    std::vector<std::uint64_t> deltas(samples.size(), 0);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto previous = it->second.totals.find(samples[i].handle);
      // A thread absent from the previous sample counts from 0, and a total that went down gives a
      // delta of 0.
      const std::uint64_t before = previous == it->second.totals.end() ? 0 : previous->second;
      deltas[i] = samples[i].total >= before ? samples[i].total - before : 0;
      sum = saturating_add(sum, deltas[i]);
    }
    if (sum != 0) {
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // Shares are percentages of the summed deltas; for example, deltas 30 and 10 give 75 and
        // 25. With a zero sum, every share stays 0 while estimated remains true.
        result.shares[i] = static_cast<double>(deltas[i]) / static_cast<double>(sum) * 100.0;
      }
    }
  }
  // The current sample becomes the next call's baseline even when no shares were computed.
  cache.by_pid[pid] = std::move(current);
  prune(cache.by_pid, now);
  return result;
}

void forget_thread_sample(std::int32_t pid) {
  auto& cache = THREAD_CPU_SAMPLES();
  std::lock_guard lock(cache.mutex);
  cache.by_pid.erase(pid);
}

bool has_thread_sample(std::int32_t pid) {
  auto& cache = THREAD_CPU_SAMPLES();
  std::lock_guard lock(cache.mutex);
  return cache.by_pid.contains(pid);
}

ThreadListResult list_threads(std::int32_t pid) {
  // Non-positive pids are reported NotFound without any query.
  if (pid <= 0) return {{}, IntrospectionStatus::not_found(), {}};
  auto summary_or_status = read_task_summary(pid);
  if (auto* status = std::get_if<IntrospectionStatus>(&summary_or_status)) {
    forget_thread_sample(pid);
    return {{}, std::move(*status), {}};
  }
  const TaskSummary summary = std::get<TaskSummary>(summary_or_status);

  std::vector<unsigned char> buffer(LISTING_BUFFER_BYTES, 0);
  const auto answer = pid_info_raw(pid, darwin::PROC_PIDLISTTHREADS, 0, buffer);
  if (!answer.status.is_complete()) {
    forget_thread_sample(pid);
    return {{}, answer.status, summary};
  }
  // An answer shorter than one handle gives a Complete, empty list along with the summary.
  if (answer.bytes < sizeof(std::uint64_t)) return {{}, IntrospectionStatus::complete(), summary};

  std::vector<ThreadSample> samples;
  // The answer is a packed array of 64-bit handles; the division drops any trailing partial
  // handle.
  const std::size_t count = answer.bytes / sizeof(std::uint64_t);
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t handle = 0;
    std::memcpy(&handle, buffer.data() + i * sizeof handle, sizeof handle);
    // Zero handles and threads that fail their query are skipped, so the shares cover only the
    // kept samples.
    if (handle == 0) continue;
    darwin::proc_threadinfo info{};
    if (!pid_info(pid, handle, info).is_complete()) continue;
    samples.push_back(
        {handle, saturating_add(info.pth_user_time, info.pth_system_time), info.pth_run_state});
  }

  const ThreadShares shares = thread_cpu_shares(pid, samples);
  std::vector<ThreadEntry> threads;
  threads.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    threads.push_back({samples[i].handle, shares.shares[i], shares.estimated,
                       thread_run_state_name(samples[i].run_state)});
  }
  // Sorted by handle; stable_sort keeps listing order among equal handles.
  std::stable_sort(threads.begin(), threads.end(),
                   [](const ThreadEntry& a, const ThreadEntry& b) { return a.tid < b.tid; });
  return {std::move(threads), IntrospectionStatus::complete(), summary};
}

}  // namespace kestrune::core
