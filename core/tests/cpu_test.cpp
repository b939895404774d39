/*
 * Checks that CpuTracker turns the CPU time an entry gained since the previous update into a
 * percentage of the wall time its injected clock says has passed, capped at the tracker's limit.
 * Baselines are keyed by pid and start time and are dropped once a key stops being listed.
 * ManualClock steps time by exact amounts, and entry builds a record with only its key and CPU
 * counter.
 */
#include "cpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  // Shared so that the closure handed to the tracker reads the same time point that advance moves;
  // it starts an hour past the clock's zero point.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(
          std::chrono::steady_clock::time_point{} + 1h);
  CpuTracker::Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::nanoseconds by) const { *now += by; }
};

ProcessEntry entry(std::int32_t pid, std::uint64_t start, std::uint64_t cpu_ns) {
  ProcessEntry e;
  e.key = ProcessKey{pid, start};
  e.cpu_time_nanos = cpu_ns;
  return e;
}

TEST(CpuTracker, SharesFromCpuTimeGainedOverWallTime) {
  struct Case {
    const char* label;
    double cap;
    std::uint64_t before_ns;
    std::uint64_t after_ns;
    double expected;
  };
  // Each case spans one second: 0.5 s gained gives 50, 3 s gives 300 under a cap of 800 but 200
  // under a cap of 200, and a counter that fell gives 0.
  const Case cases[] = {
      {"half a core", 800.0, 1'000'000'000, 1'500'000'000, 50.0},
      {"three cores of eight", 800.0, 0, 3'000'000'000, 300.0},
      {"three cores clamped to two", 200.0, 0, 3'000'000'000, 200.0},
      {"counter went backwards", 800.0, 5'000'000'000, 4'000'000'000, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ManualClock clock;
    CpuTracker tracker(clock.clock(), c.cap);
    std::vector<ProcessEntry> list = {entry(10, 1, c.before_ns)};
    tracker.update(list);
    EXPECT_EQ(list[0].cpu_usage, 0.0);
    clock.advance(1s);
    list = {entry(10, 1, c.after_ns)};
    tracker.update(list);
    EXPECT_DOUBLE_EQ(list[0].cpu_usage, c.expected);
  }
}

// The drop to 1 s becomes the new baseline, so the next second's gain of 0.25 s reads as 25 rather
// than being measured from 5 s.
TEST(CpuTracker, LowerCounterBecomesTheNewBaseline) {
  ManualClock clock;
  CpuTracker tracker(clock.clock(), 800.0);
  std::vector<ProcessEntry> list = {entry(10, 1, 5'000'000'000)};
  tracker.update(list);
  clock.advance(1s);
  list = {entry(10, 1, 1'000'000'000)};
  tracker.update(list);
  clock.advance(1s);
  list = {entry(10, 1, 1'250'000'000)};
  tracker.update(list);
  EXPECT_DOUBLE_EQ(list[0].cpu_usage, 25.0);
}

// Pid 10 returns with another start time, so it is a new identity with no baseline and reads 0;
// its old key is pruned, which leaves two baselines.
TEST(CpuTracker, NewIdentityStartsAtZeroAndVanishedOnesArePruned) {
  ManualClock clock;
  CpuTracker tracker(clock.clock(), 800.0);
  std::vector<ProcessEntry> list = {entry(10, 1, 0), entry(11, 1, 0)};
  tracker.update(list);
  clock.advance(1s);
  list = {entry(10, 2, 900'000'000), entry(11, 1, 100'000'000)};
  tracker.update(list);
  EXPECT_EQ(list[0].cpu_usage, 0.0);
  EXPECT_DOUBLE_EQ(list[1].cpu_usage, 10.0);
  EXPECT_EQ(tracker.baseline_count(), 2u);
}

TEST(CpuTracker, EachIdentityIsMatchedWhateverTheOrderAndTheNeighboursThatCameOrWent) {
  ManualClock clock;
  CpuTracker tracker(clock.clock(), 800.0);
  struct Row {
    std::int32_t pid;
    std::uint64_t start;
    std::uint64_t cpu_ns;
    double expected;
  };
  // In the second update 40 gained 0.4 s (40) and 10 gained 0.1 s (10), while 25 and the restarted
  // 30 have no baseline yet; in the third, 10 gained 0.2 s (20), 25 gained 0.25 s (25), 30 gained
  // 0.1 s (10) and 40 gained nothing.
  const std::vector<std::vector<Row>> updates = {
      {{10, 1, 0, 0.0}, {20, 1, 0, 0.0}, {30, 1, 0, 0.0}, {40, 1, 0, 0.0}},
      // Out of pid order; 20 ended, 25 started, 30 is a new process under the same pid.
      {{40, 1, 400'000'000, 40.0},
       {25, 1, 70'000'000, 0.0},
       {10, 1, 100'000'000, 10.0},
       {30, 2, 50'000'000, 0.0}},
      {{10, 1, 300'000'000, 20.0},
       {25, 1, 320'000'000, 25.0},
       {30, 2, 150'000'000, 10.0},
       {40, 1, 400'000'000, 0.0}},
  };
  for (std::size_t u = 0; u < updates.size(); ++u) {
    std::vector<ProcessEntry> list;
    for (const Row& row : updates[u]) list.push_back(entry(row.pid, row.start, row.cpu_ns));
    tracker.update(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE("update " + std::to_string(u) + ", pid " + std::to_string(list[i].pid()));
      EXPECT_DOUBLE_EQ(list[i].cpu_usage, updates[u][i].expected);
    }
    EXPECT_EQ(tracker.baseline_count(), updates[u].size());
    clock.advance(1s);
  }
}

// With no time passed the share stays 0 and pid 11 is not pruned; the later 500 ms over one second
// gives 50, so the zero-length update did not move pid 10's baseline.
TEST(CpuTracker, SameClockReadingChangesNothing) {
  ManualClock clock;
  CpuTracker tracker(clock.clock(), 800.0);
  std::vector<ProcessEntry> list = {entry(10, 1, 0), entry(11, 1, 0)};
  tracker.update(list);
  list = {entry(10, 1, 500'000'000)};
  tracker.update(list);
  EXPECT_EQ(list[0].cpu_usage, 0.0);
  EXPECT_EQ(tracker.baseline_count(), 2u);
  clock.advance(1s);
  list = {entry(10, 1, 500'000'000)};
  tracker.update(list);
  EXPECT_DOUBLE_EQ(list[0].cpu_usage, 50.0);
  EXPECT_EQ(tracker.baseline_count(), 1u);
}

// max_cpu_percent must be a whole number of hundreds and at least one hundred.
TEST(CpuTracker, CapIsOneHundredPerLogicalCpu) {
  EXPECT_GE(max_cpu_percent(), 100.0);
  EXPECT_EQ(static_cast<long>(max_cpu_percent()) % 100, 0);
}

// sample_gpu_usage clears any share already set, here 12 on the first entry.
TEST(GpuStage, SetsEveryShareToZero) {
  std::vector<ProcessEntry> list = {entry(1, 1, 0), entry(2, 1, 0)};
  list[0].gpu_usage = 12.0;
  sample_gpu_usage(list);
  EXPECT_EQ(list[0].gpu_usage, 0.0);
  EXPECT_EQ(list[1].gpu_usage, 0.0);
}

}  // namespace
}  // namespace kestrune::core
