// Parent resolution and subtree totals of a capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "process.h"

namespace kestrune::core {

// The sums over one subtree.
struct TreeTotals {
  double cpu_usage = 0.0;
  double gpu_usage = 0.0;
  std::uint64_t rss_bytes = 0;
  double network_in_bytes_per_second = 0.0;
  double network_out_bytes_per_second = 0.0;
  std::uint64_t descendant_count = 0;

  friend bool operator==(const TreeTotals&, const TreeTotals&) = default;
};

// Position of each listed pid in the capture's list.
using PidPositions = std::unordered_map<std::int32_t, std::size_t>;
// Children of each parent pid, in ascending pid order (0 collects the roots).
using ChildrenMap = std::unordered_map<std::int32_t, std::vector<std::int32_t>>;
// Totals already computed in this pass.
using TotalsMemo = std::unordered_map<std::int32_t, TreeTotals>;
// Pids on the path of the current computation (guards against parent loops).
using PathSet = std::unordered_set<std::int32_t>;

// Resolves every parent and fills the subtree fields of every entry.
void build_tree(std::vector<ProcessEntry>& entries);
// The totals of the subtree under `pid`.
TreeTotals subtree_totals(std::int32_t pid, const std::vector<ProcessEntry>& entries,
                          const PidPositions& positions, const ChildrenMap& children,
                          TotalsMemo& memo, PathSet& path);

}  // namespace kestrune::core
