#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "app/models/process_identity.h"
#include "app/models/process_record.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// The position of a process in the pipeline's node table.
using TreeIndex = std::uint32_t;
// No process: the parent of a root, a missing identity.
inline constexpr TreeIndex kNoTreeIndex = std::numeric_limits<TreeIndex>::max();

// The summed metrics of one subtree.
struct TreeMetrics {
  double cpuUsage = 0.0;
  double gpuUsage = 0.0;
  std::int64_t rssBytes = 0;
  double networkInBytesPerSecond = 0.0;
  double networkOutBytesPerSecond = 0.0;
  std::int64_t descendantCount = 0;

  // Adds each metric; the descendant count is left's plus right's plus one.
  TreeMetrics operator+(const TreeMetrics& right) const;
};

// One process in the pipeline's caches.
struct TreeNode {
  ProcessIdentity identity;
  ProcessRecordPtr record;
  TreeIndex parent = kNoTreeIndex;
  ProcessChangeMarker marker = ProcessChangeMarker::none;
  TreeMetrics metrics;
  // The process's slot in the history store.
  TreeIndex slot = kNoTreeIndex;
};

// The children of every node as one flat list: the children of node i are
// order[start[i] .. start[i + 1]), and index n (the node count) holds the roots.
struct TreeChildren {
  std::vector<TreeIndex> start;
  std::vector<TreeIndex> order;

  // The children of `node`, or the roots for kNoTreeIndex.
  std::span<const TreeIndex> of(TreeIndex node) const { return in(order, node); }
  // The same sibling list in another order of the same shape (a sorted or locked order).
  std::span<const TreeIndex> in(const std::vector<TreeIndex>& other, TreeIndex node) const {
    const std::size_t slot = node == kNoTreeIndex ? start.size() - 2 : node;
    return {other.data() + start[slot], start[slot + 1] - start[slot]};
  }
};

// Sums every subtree into its node's metrics; a record the core already summed is taken as it is,
// and a child met again on the current path (a cycle) counts as zero.
void sumSubtrees(std::vector<TreeNode>& nodes, const TreeChildren& children);

}  // namespace kestrune::app
