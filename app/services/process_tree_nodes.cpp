/*
 * Sums each process's metrics over its subtree. sumSubtrees walks the children lists depth-first
 * with an explicit stack. It adds each finished child into its parent through
 * TreeMetrics::operator+, which also adds one to the descendant count for the child itself. A
 * record whose tree fields differ from its own fields, or that has descendants, is taken as
 * already summed, and its children are not visited. Byte and descendant counts saturate instead of
 * overflowing.
 */
#include "app/services/process_tree_nodes.h"

#include <limits>

namespace kestrune::app {
namespace {

// Adds two byte counts, saturating instead of overflowing on hand-made values.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // On overflow both operands share a sign, so b's sign tells which limit to clamp to.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Whether the core already summed this record's subtree.
bool carriesSubtreeSums(const ProcessRecord& record) {
  // A leaf whose tree values equal its own looks unsummed, which changes nothing: summing it alone
  // gives the same values.
  return record.descendantCount > 0 || record.treeCpuUsage != record.cpuUsage ||
         record.treeGpuUsage != record.gpuUsage || record.treeRssBytes != record.rssBytes ||
         record.treeNetworkInBytesPerSecond != record.networkInBytesPerSecond ||
         record.treeNetworkOutBytesPerSecond != record.networkOutBytesPerSecond;
}

TreeMetrics ownMetrics(const ProcessRecord& record) {
  return TreeMetrics{record.cpuUsage,
                     record.gpuUsage,
                     record.rssBytes,
                     record.networkInBytesPerSecond,
                     record.networkOutBytesPerSecond,
                     0};
}

}  // namespace

TreeMetrics TreeMetrics::operator+(const TreeMetrics& right) const {
  return TreeMetrics{cpuUsage + right.cpuUsage,
                     gpuUsage + right.gpuUsage,
                     addSaturating(rssBytes, right.rssBytes),
                     networkInBytesPerSecond + right.networkInBytesPerSecond,
                     networkOutBytesPerSecond + right.networkOutBytesPerSecond,
                     addSaturating(addSaturating(descendantCount, right.descendantCount), 1)};
}

void sumSubtrees(std::vector<TreeNode>& nodes, const TreeChildren& children) {
  const auto n = static_cast<TreeIndex>(nodes.size());
  // 0 not yet summed, 1 on the current path, 2 summed.
  std::vector<std::uint8_t> state(n, 0);
  struct Frame {
    TreeIndex node;
    TreeIndex cursor;
  };
  std::vector<Frame> stack;
  for (TreeIndex start = 0; start < n; ++start) {
    // A node already reached from an earlier start is summed and is skipped here.
    if (state[start] != 0) continue;
    auto open = [&](TreeIndex node) {
      TreeNode& entry = nodes[node];
      const ProcessRecord& record = *entry.record;
      if (carriesSubtreeSums(record)) {
        entry.metrics = TreeMetrics{record.treeCpuUsage,
                                    record.treeGpuUsage,
                                    record.treeRssBytes,
                                    record.treeNetworkInBytesPerSecond,
                                    record.treeNetworkOutBytesPerSecond,
                                    record.descendantCount};
        // Marked summed without a frame, so its children are never walked or added twice.
        state[node] = 2;
        return false;
      }
      entry.metrics = ownMetrics(record);
      state[node] = 1;
      stack.push_back(Frame{node, children.start[node]});
      return true;
    };
    open(start);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const TreeIndex end = children.start[frame.node + 1];
      if (frame.cursor == end) {
        const TreeIndex done = frame.node;
        state[done] = 2;
        stack.pop_back();
        // A node is added to its parent only when it closes, so the parent receives its full
        // subtree.
        if (!stack.empty()) {
          TreeNode& parent = nodes[stack.back().node];
          parent.metrics = parent.metrics + nodes[done].metrics;
        }
        continue;
      }
      const TreeIndex child = children.order[frame.cursor++];
      const std::uint8_t childState = state[child];
      // A child with a lower index may already have been summed as an earlier start; its totals
      // are added without walking it again.
      if (childState == 2) {
        TreeNode& parent = nodes[frame.node];
        parent.metrics = parent.metrics + nodes[child].metrics;
      } else if (childState == 0) {
        // open returns false for a child the core already summed; it gets no frame, so its totals
        // are added at once.
        if (!open(child)) {
          TreeNode& parent = nodes[stack.back().node];
          parent.metrics = parent.metrics + nodes[child].metrics;
        }
      }
      // A child already on the path (a cycle) counts as zero.
    }
  }
}

}  // namespace kestrune::app
