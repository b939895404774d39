/*
 * Compares two captures keyed by process identity and lists what changed. With no previous capture
 * every process is Added; otherwise identities only in the old list are Removed, those only in the
 * new list are Added, and matched ones may yield Reparented, StateChanged and MetricsChanged. The
 * new capture then becomes the previous one.
 */
#include "delta.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace kestrune::core {
namespace {

ProcessChange change_of(ChangeKind kind, const ProcessEntry& entry) {
  return ProcessChange{kind,           entry.pid(),     entry.ppid,
                       entry.state,    entry.cpu_usage, entry.gpu_usage,
                       entry.rss_bytes};
}

// Absolute difference against double epsilon: 12.5 and 12.5000001 count as changed, two equal
// doubles do not.
bool differs(double a, double b) {
  return std::fabs(a - b) > std::numeric_limits<double>::epsilon();
}

}  // namespace

bool metrics_changed(const ProcessEntry& before, const ProcessEntry& after) {
  return differs(before.cpu_usage, after.cpu_usage) || differs(before.gpu_usage, after.gpu_usage) ||
         differs(before.network_in_bytes_per_second, after.network_in_bytes_per_second) ||
         differs(before.network_out_bytes_per_second, after.network_out_bytes_per_second) ||
         before.rss_bytes != after.rss_bytes;
}

SnapshotDelta compute_delta(std::optional<EngineSnapshot>& previous, EngineSnapshot next) {
  std::vector<ProcessChange> changes;
  std::vector<ProcessChange> metric_changes;
  if (!previous) {
    changes.reserve(next.processes.size());
    for (const auto& entry : next.processes) {
      changes.push_back(change_of(ChangeKind::Added, entry));
    }
  } else {
    std::map<ProcessKey, const ProcessEntry*> before;
    for (const auto& entry : previous->processes) {
      // emplace ignores a repeated key, so the first entry listed for an identity is the one
      // compared.
      before.emplace(entry.key, &entry);
    }
    std::map<ProcessKey, const ProcessEntry*> after;
    for (const auto& entry : next.processes) {
      after.emplace(entry.key, &entry);
    }
    std::vector<std::int32_t> removed;
    for (const auto& [key, entry] : before) {
      if (!after.contains(key)) {
        removed.push_back(key.pid);
      }
    }
    // Removed changes go out in descending pid order, e.g. 412, 97, 3.
    std::sort(removed.begin(), removed.end(), std::greater<>());
    for (const std::int32_t pid : removed) {
      ProcessChange change;
      change.kind = ChangeKind::Removed;
      change.pid = pid;
      change.state = ProcessState::Running;
      changes.push_back(change);
    }
    for (const auto& [key, entry] : after) {
      const auto old = before.find(key);
      if (old == before.end()) {
        changes.push_back(change_of(ChangeKind::Added, *entry));
        continue;
      }
      if (old->second->ppid != entry->ppid) {
        changes.push_back(change_of(ChangeKind::Reparented, *entry));
      }
      if (old->second->state != entry->state) {
        changes.push_back(change_of(ChangeKind::StateChanged, *entry));
      }
      // Kept apart so metric changes come after every other kind, whatever the sort below does.
      if (metrics_changed(*old->second, *entry)) {
        metric_changes.push_back(change_of(ChangeKind::MetricsChanged, *entry));
      }
    }
  }
  // Stable, so within a kind the insertion order (descending pid, or the identity order of the new
  // list) holds.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ProcessChange& a, const ProcessChange& b) {
                     return static_cast<int>(a.kind) < static_cast<int>(b.kind);
                   });
  changes.insert(changes.end(), metric_changes.begin(), metric_changes.end());

  // The processes are copied into the delta before next is moved into previous.
  SnapshotDelta delta{next.processes, std::move(changes), next.sequence};
  previous = std::move(next);
  return delta;
}

}  // namespace kestrune::core
