/*
 * Checks compute_delta, which compares a new snapshot with the stored previous one, emits one
 * change per difference in a fixed order, and then keeps the new snapshot as the previous one. It
 * also checks metrics_changed, which decides when a metric difference counts. entry builds a
 * sleeping process with ppid 1 and 100 bytes resident, so each test edits only the fields it
 * checks.
 */
#include "delta.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::core {
namespace {

ProcessEntry entry(std::int32_t pid, std::uint64_t start, std::int32_t ppid = 1) {
  ProcessEntry e;
  e.key = ProcessKey{pid, start};
  e.ppid = ppid;
  e.state = ProcessState::Sleeping;
  e.rss_bytes = 100;
  return e;
}

EngineSnapshot snapshot(std::uint64_t sequence, std::vector<ProcessEntry> list) {
  return EngineSnapshot{sequence, 0, "macos", std::move(list)};
}

// Reduces a delta to its kinds and pids so that expectations can compare whole sequences.
std::vector<std::pair<ChangeKind, std::int32_t>> kinds(const SnapshotDelta& delta) {
  std::vector<std::pair<ChangeKind, std::int32_t>> out;
  for (const auto& c : delta.changes) out.emplace_back(c.kind, c.pid);
  return out;
}

using Changes = std::vector<std::pair<ChangeKind, std::int32_t>>;

// With no previous snapshot, every process is Added in the list's own order rather than sorted by
// pid, and the snapshot becomes the stored previous.
TEST(ComputeDelta, FirstDeltaAddsEveryProcessInListOrder) {
  std::optional<EngineSnapshot> previous;
  const auto delta = compute_delta(previous, snapshot(1, {entry(9, 1), entry(3, 1), entry(5, 1)}));
  EXPECT_EQ(kinds(delta),
            (Changes{{ChangeKind::Added, 9}, {ChangeKind::Added, 3}, {ChangeKind::Added, 5}}));
  EXPECT_EQ(delta.sequence, 1u);
  EXPECT_EQ(delta.processes.size(), 3u);
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->sequence, 1u);
}

// Removals come in descending pid order, 40, 20, 12, 7, though the old list holds 7, 12, 40, 20,
// 30. Pid 20 with a new start time counts as a removal plus an addition, and 30 yields a reparent
// (ppid 1 to 20), a state change and a metrics change, in that order.
TEST(ComputeDelta, OrdersRemovalsReparentsAdditionsStatesThenMetrics) {
  std::optional<EngineSnapshot> previous =
      snapshot(1, {entry(7, 1), entry(12, 1), entry(40, 1), entry(20, 1), entry(30, 1, 1)});
  auto changed = entry(30, 1, 20);
  changed.state = ProcessState::Stopped;
  changed.cpu_usage = 12.5;
  auto reused = entry(20, 2);
  const auto delta = compute_delta(previous, snapshot(2, {changed, reused, entry(50, 1)}));
  EXPECT_EQ(kinds(delta), (Changes{{ChangeKind::Removed, 40},
                                   {ChangeKind::Removed, 20},
                                   {ChangeKind::Removed, 12},
                                   {ChangeKind::Removed, 7},
                                   {ChangeKind::Reparented, 30},
                                   {ChangeKind::Added, 20},
                                   {ChangeKind::Added, 50},
                                   {ChangeKind::StateChanged, 30},
                                   {ChangeKind::MetricsChanged, 30}}));
  // A removal carries zeroed facts (ppid 0, Running, no memory), while the last change carries the
  // new entry's values.
  const auto& removed = delta.changes.front();
  EXPECT_EQ(removed.ppid, 0);
  EXPECT_EQ(removed.state, ProcessState::Running);
  EXPECT_EQ(removed.rss_bytes, 0u);
  const auto& metric = delta.changes.back();
  EXPECT_EQ(metric.ppid, 20);
  EXPECT_EQ(metric.state, ProcessState::Stopped);
  EXPECT_DOUBLE_EQ(metric.cpu_usage, 12.5);
  EXPECT_EQ(previous->sequence, 2u);
}

TEST(ComputeDelta, IdenticalSnapshotsGiveNoChanges) {
  std::optional<EngineSnapshot> previous = snapshot(1, {entry(1, 1), entry(2, 1)});
  const auto delta = compute_delta(previous, snapshot(2, {entry(1, 1), entry(2, 1)}));
  EXPECT_TRUE(delta.changes.empty());
}

// The cpu threshold lies between 1e-17 and 1e-15; virtual memory is not compared at all.
TEST(MetricsChanged, DetectsChangesBeyondEpsilon) {
  const ProcessEntry base = entry(1, 1);
  struct Case {
    const char* label;
    void (*edit)(ProcessEntry&);
    bool expected;
  };
  const Case cases[] = {
      {"cpu below epsilon", [](ProcessEntry& e) { e.cpu_usage = 1e-17; }, false},
      {"cpu above epsilon", [](ProcessEntry& e) { e.cpu_usage = 1e-15; }, true},
      {"gpu", [](ProcessEntry& e) { e.gpu_usage = 0.5; }, true},
      {"receive rate", [](ProcessEntry& e) { e.network_in_bytes_per_second = 1.0; }, true},
      {"send rate", [](ProcessEntry& e) { e.network_out_bytes_per_second = 1.0; }, true},
      {"memory", [](ProcessEntry& e) { e.rss_bytes = 101; }, true},
      {"virtual memory is not a metric", [](ProcessEntry& e) { e.virtual_memory_bytes = 5; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessEntry after = base;
    c.edit(after);
    EXPECT_EQ(metrics_changed(base, after), c.expected);
  }
}

}  // namespace
}  // namespace kestrune::core
