/*
 * Sizes the CPU cap from this process's affinity and turns cumulative CPU time into percent of one
 * logical CPU. CpuTracker::update matches each entry to a key-sorted baseline from the previous
 * update, divides the CPU-time delta by the elapsed clock time, then replaces the baselines.
 * sample_gpu_usage zeroes every gpu_usage.
 */
#include "cpu.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace kestrune::core {
namespace {

double compute_max_cpu_percent() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts only the CPUs this process may run on; falls back to the online count, then to one CPU.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return 100.0 * count;
    }
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? 100.0 * static_cast<double>(online) : 100.0;
}

}  // namespace

double max_cpu_percent() {
  static const double cap = compute_max_cpu_percent();
  return cap;
}

CpuTracker::CpuTracker()
    : CpuTracker([] { return std::chrono::steady_clock::now(); }, max_cpu_percent()) {}

CpuTracker::CpuTracker(Clock clock, double cap) : clock_(std::move(clock)), cap_(cap) {}

void CpuTracker::update(std::vector<ProcessEntry>& entries) {
  const auto now = clock_();
  const bool first = !last_update_;
  const auto elapsed_ns =
      !first && now > *last_update_
          ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_update_).count()
          : 0;
  last_update_ = now;
  // Skipping avoids a division by zero; the baselines stay as they were, though last_update_ has
  // already moved to now.
  if (!first && elapsed_ns <= 0) {
    return;
  }
  const double elapsed = static_cast<double>(elapsed_ns);
  const auto key_less = [](const Baseline& a, const Baseline& b) { return a.key < b.key; };
  std::vector<Baseline> next;
  next.reserve(entries.size());
  std::size_t hint = 0;
  for (auto& entry : entries) {
    // The baseline of an identity listed twice in a row is the one its first listing left.
    const Baseline* found = nullptr;
    if (!next.empty() && next.back().key == entry.key) {
      found = &next.back();
    } else if (!first) {
      // In the usual case both lists share key order, so the slot after the previous match is
      // tried before a binary search.
      if (hint < baselines_.size() && baselines_[hint].key == entry.key) {
        found = &baselines_[hint];
      } else {
        const auto at = std::lower_bound(baselines_.begin(), baselines_.end(),
                                         Baseline{entry.key, 0}, key_less);
        if (at != baselines_.end() && at->key == entry.key) found = &*at;
      }
      if (found != nullptr) hint = static_cast<std::size_t>(found - baselines_.data()) + 1;
    }
    if (found == nullptr) {
      entry.cpu_usage = 0.0;
    } else {
      // A CPU time below the baseline gives 0 rather than wrapping the unsigned subtraction.
      const std::uint64_t delta = entry.cpu_time_nanos >= found->cpu_time_nanos
                                      ? entry.cpu_time_nanos - found->cpu_time_nanos
                                      : 0;
      // E.g. 500,000,000 ns of CPU over 1,000,000,000 ns elapsed gives 50; 3 s over 1 s gives 300,
      // cut to cap_ (200 with two CPUs).
      entry.cpu_usage =
          first ? 0.0 : std::clamp(static_cast<double>(delta) / elapsed * 100.0, 0.0, cap_);
    }
    if (!next.empty() && next.back().key == entry.key) {
      next.back().cpu_time_nanos = entry.cpu_time_nanos;
    } else {
      next.push_back(Baseline{entry.key, entry.cpu_time_nanos});
    }
  }
  // Identities no longer listed drop out; a list in another order is sorted, the last listing of
  // an identity giving its baseline.
  if (!std::is_sorted(next.begin(), next.end(), key_less)) {
    // Stable, so equal keys keep their listing order and the loop below keeps the last one.
    std::stable_sort(next.begin(), next.end(), key_less);
    std::vector<Baseline> unique;
    unique.reserve(next.size());
    for (const Baseline& baseline : next) {
      if (!unique.empty() && unique.back().key == baseline.key) {
        unique.back() = baseline;
      } else {
        unique.push_back(baseline);
      }
    }
    next = std::move(unique);
  }
  baselines_ = std::move(next);
}

void sample_gpu_usage(std::vector<ProcessEntry>& entries) {
  for (auto& entry : entries) {
    entry.gpu_usage = 0.0;
  }
}

}  // namespace kestrune::core
