// The changes between two delta-taking captures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "process.h"
#include "snapshot.h"

namespace kestrune::core {

// The kind of one change; the order is the rank that sorts the change list.
enum class ChangeKind {
  Removed = 0,
  Reparented = 1,
  Added = 2,
  StateChanged = 3,
  MetricsChanged = 4
};

// One change of one process.
struct ProcessChange {
  ChangeKind kind = ChangeKind::Added;
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  ProcessState state = ProcessState::Running;
  double cpu_usage = 0.0;
  double gpu_usage = 0.0;
  std::uint64_t rss_bytes = 0;

  friend bool operator==(const ProcessChange&, const ProcessChange&) = default;
};

// The new process list with the changes that led to it.
struct SnapshotDelta {
  std::vector<ProcessEntry> processes;
  std::vector<ProcessChange> changes;
  std::uint64_t sequence = 0;
};

// Computes the changes from `previous` to `next` and makes `next` the new previous snapshot.
SnapshotDelta compute_delta(std::optional<EngineSnapshot>& previous, EngineSnapshot next);
// Whether the CPU, GPU, memory or network values of a process changed.
bool metrics_changed(const ProcessEntry& before, const ProcessEntry& after);

}  // namespace kestrune::core
