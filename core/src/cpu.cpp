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
  if (!last_update_) {
    for (auto& entry : entries) {
      entry.cpu_usage = 0.0;
      baselines_.insert_or_assign(entry.key, entry.cpu_time_nanos);
    }
    last_update_ = now;
    return;
  }
  const auto elapsed_ns =
      now > *last_update_
          ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_update_).count()
          : 0;
  last_update_ = now;
  if (elapsed_ns <= 0) {
    return;
  }
  const double elapsed = static_cast<double>(elapsed_ns);
  SeenKeys seen;
  seen.reserve(entries.size());
  for (auto& entry : entries) {
    seen.insert(entry.key);
    auto found = baselines_.find(entry.key);
    if (found == baselines_.end()) {
      entry.cpu_usage = 0.0;
      baselines_.emplace(entry.key, entry.cpu_time_nanos);
      continue;
    }
    const std::uint64_t delta =
        entry.cpu_time_nanos >= found->second ? entry.cpu_time_nanos - found->second : 0;
    entry.cpu_usage = std::clamp(static_cast<double>(delta) / elapsed * 100.0, 0.0, cap_);
    found->second = entry.cpu_time_nanos;
  }
  std::erase_if(baselines_, [&](const auto& item) { return !seen.contains(item.first); });
}

void sample_gpu_usage(std::vector<ProcessEntry>& entries) {
  for (auto& entry : entries) {
    entry.gpu_usage = 0.0;
  }
}

}  // namespace kestrune::core
