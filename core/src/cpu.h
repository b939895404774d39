// CPU shares from CPU-time deltas, and the GPU stage.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "process.h"

namespace kestrune::core {

// 100 times the logical CPUs available to this process (100 when unknown); computed once.
double max_cpu_percent();

// Turns cumulative CPU time into a share of one logical CPU between two updates.
class CpuTracker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A tracker on the monotonic clock, capped at max_cpu_percent().
  CpuTracker();
  // A tracker with its own clock and cap (tests).
  CpuTracker(Clock clock, double cap);

  // Sets cpu_usage of every entry and renews the baselines.
  void update(std::vector<ProcessEntry>& entries);

  std::size_t baseline_count() const { return baselines_.size(); }

 private:
  Clock clock_;
  double cap_;
  // The CPU time of every identity at the last update, ascending by identity: a capture lists
  // processes in pid order, so an update walks them side by side instead of hashing each.
  struct Baseline {
    ProcessKey key;
    std::uint64_t cpu_time_nanos;
  };
  std::vector<Baseline> baselines_;
  std::optional<std::chrono::steady_clock::time_point> last_update_;
};

// The GPU stage: this platform measures no GPU shares, so every gpu_usage becomes 0.
void sample_gpu_usage(std::vector<ProcessEntry>& entries);

}  // namespace kestrune::core
