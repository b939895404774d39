#include "tree.h"

#include <algorithm>

#include "saturating.h"

namespace kestrune::core {

namespace {

constexpr std::uint32_t kNoNode = UINT32_MAX;

void add_subtree(TreeTotals& into, const TreeTotals& sub) {
  into.cpu_usage += sub.cpu_usage;
  into.gpu_usage += sub.gpu_usage;
  into.network_in_bytes_per_second += sub.network_in_bytes_per_second;
  into.network_out_bytes_per_second += sub.network_out_bytes_per_second;
  into.rss_bytes = saturating_add(into.rss_bytes, sub.rss_bytes);
  into.descendant_count =
      saturating_add(into.descendant_count, saturating_add(sub.descendant_count, 1));
}

TreeTotals own_totals(const ProcessEntry& entry) {
  return TreeTotals{entry.cpu_usage,
                    entry.gpu_usage,
                    entry.rss_bytes,
                    entry.network_in_bytes_per_second,
                    entry.network_out_bytes_per_second,
                    0};
}

// The pass's working tables, all indexed by list position. A pid listed twice is one node: the
// first of its entries, which every later one shares.
struct FlatTree {
  // Positions in ascending pid order (list order among equal pids), and their pids.
  std::vector<std::uint32_t> by_pid;
  std::vector<std::int32_t> sorted_pids;
  // The node of each entry, and each node's parent node (kNoNode for a root).
  std::vector<std::uint32_t> node_of;
  std::vector<std::uint32_t> parent_node;
  // The children of node n are child_nodes[child_begin[n] .. child_begin[n + 1]), ascending by pid.
  std::vector<std::uint32_t> child_begin;
  std::vector<std::uint32_t> child_nodes;
};

// The node of `pid`, or kNoNode when no entry has it.
std::uint32_t node_of_pid(const FlatTree& tree, std::int32_t pid) {
  const auto found = std::lower_bound(tree.sorted_pids.begin(), tree.sorted_pids.end(), pid);
  if (found == tree.sorted_pids.end() || *found != pid) return kNoNode;
  return tree.by_pid[static_cast<std::size_t>(found - tree.sorted_pids.begin())];
}

}  // namespace

void build_tree(std::vector<ProcessEntry>& entries) {
  const std::size_t count = entries.size();
  if (count == 0) return;
  FlatTree tree;
  // The table lists pids ascending: sorting is only needed for lists built otherwise.
  tree.by_pid.resize(count);
  for (std::size_t i = 0; i < count; ++i) tree.by_pid[i] = static_cast<std::uint32_t>(i);
  const auto pid_less = [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].pid() < entries[b].pid();
  };
  if (!std::is_sorted(tree.by_pid.begin(), tree.by_pid.end(), pid_less)) {
    std::stable_sort(tree.by_pid.begin(), tree.by_pid.end(), pid_less);
  }
  tree.sorted_pids.resize(count);
  tree.node_of.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t at = tree.by_pid[k];
    tree.sorted_pids[k] = entries[at].pid();
    const bool repeat = k > 0 && tree.sorted_pids[k - 1] == tree.sorted_pids[k];
    tree.node_of[at] = repeat ? tree.node_of[tree.by_pid[k - 1]] : at;
  }
  const std::uint32_t init = node_of_pid(tree, 1);

  // Resolve every parent; the parent node's children count lands in child_begin[node + 1].
  tree.parent_node.assign(count, kNoNode);
  tree.child_begin.assign(count + 1, 0);
  std::vector<std::int32_t> resolved(count);
  // Siblings mostly sit side by side in the list: the node of the last parent looked up is kept.
  std::int32_t last_parent = 0;
  std::uint32_t last_parent_node = kNoNode;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t pid = entries[i].pid();
    std::int32_t parent = entries[i].ppid;
    if (parent == pid) {
      parent = 1;
    }
    if (parent != 0 && parent != last_parent) {
      last_parent = parent;
      last_parent_node = node_of_pid(tree, parent);
    }
    std::uint32_t node = parent == 0 ? kNoNode : last_parent_node;
    if (parent != 0 && node == kNoNode) {
      parent = init != kNoNode ? 1 : 0;
      node = init;
    }
    // Init naming itself as parent would become its own child and leave the tree without a root.
    if (parent == pid) {
      parent = 0;
      node = kNoNode;
    }
    resolved[i] = parent;
    tree.parent_node[i] = node;
    if (node != kNoNode) ++tree.child_begin[node + 1];
  }
  for (std::size_t n = 0; n < count; ++n) tree.child_begin[n + 1] += tree.child_begin[n];
  // Filled in ascending pid order, so every children list comes out sorted.
  tree.child_nodes.resize(tree.child_begin[count]);
  {
    std::vector<std::uint32_t> fill(tree.child_begin.begin(), tree.child_begin.end() - 1);
    for (const std::uint32_t at : tree.by_pid) {
      const std::uint32_t parent = tree.parent_node[at];
      if (parent != kNoNode) tree.child_nodes[fill[parent]++] = tree.node_of[at];
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].ppid = resolved[i];
  }

  // One memo for the whole pass. A node is on the path of the computation under way from when
  // it is opened until its totals are done, so every computation leaves no node on the path.
  enum : std::uint8_t { kUnvisited, kOnPath, kDone };
  std::vector<std::uint8_t> state(count, kUnvisited);
  std::vector<TreeTotals> memo(count);
  struct Frame {
    std::uint32_t node;
    std::uint32_t next;
    TreeTotals totals;
  };
  std::vector<Frame> stack;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t top = tree.node_of[i];
    if (state[top] != kDone) {
      // Depth first with an explicit stack, so a deep chain of processes cannot exhaust the
      // thread's stack.
      state[top] = kOnPath;
      stack.push_back(Frame{top, tree.child_begin[top], own_totals(entries[top])});
      while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < tree.child_begin[frame.node + 1]) {
          const std::uint32_t child = tree.child_nodes[frame.next++];
          if (state[child] == kDone) {
            add_subtree(frame.totals, memo[child]);
          } else if (state[child] == kOnPath) {
            // A parent loop: the process reached again contributes nothing but still counts.
            add_subtree(frame.totals, TreeTotals{});
          } else {
            state[child] = kOnPath;
            stack.push_back(Frame{child, tree.child_begin[child], own_totals(entries[child])});
          }
          continue;
        }
        const std::uint32_t node = frame.node;
        memo[node] = frame.totals;
        state[node] = kDone;
        stack.pop_back();
        if (!stack.empty()) add_subtree(stack.back().totals, memo[node]);
      }
    }
    const TreeTotals& totals = memo[top];
    ProcessEntry& entry = entries[i];
    entry.tree_cpu_usage = totals.cpu_usage;
    entry.tree_gpu_usage = totals.gpu_usage;
    entry.tree_rss_bytes = totals.rss_bytes;
    entry.tree_network_in_bytes_per_second = totals.network_in_bytes_per_second;
    entry.tree_network_out_bytes_per_second = totals.network_out_bytes_per_second;
    entry.descendant_count = totals.descendant_count;
  }
}

TreeTotals subtree_totals(std::int32_t pid, const std::vector<ProcessEntry>& entries,
                          const PidPositions& positions, const ChildrenMap& children,
                          TotalsMemo& memo, PathSet& path) {
  if (auto found = memo.find(pid); found != memo.end()) {
    return found->second;
  }
  if (!path.insert(pid).second) {
    return TreeTotals{};
  }
  if (!positions.contains(pid)) {
    path.erase(pid);
    return TreeTotals{};
  }

  // One subtree under computation: its totals so far and the next child to add.
  struct Frame {
    std::int32_t pid;
    TreeTotals totals;
    const std::vector<std::int32_t>* kids;
    std::size_t next;
  };
  const auto open_frame = [&](std::int32_t frame_pid) {
    const auto kids = children.find(frame_pid);
    return Frame{frame_pid, own_totals(entries[positions.at(frame_pid)]),
                 kids == children.end() ? nullptr : &kids->second, 0};
  };

  // Depth first with an explicit stack, so a deep chain of processes cannot exhaust the thread's
  // stack.
  std::vector<Frame> stack;
  stack.push_back(open_frame(pid));
  for (;;) {
    Frame& frame = stack.back();
    if (frame.kids != nullptr && frame.next < frame.kids->size()) {
      const std::int32_t child = (*frame.kids)[frame.next++];
      if (!positions.contains(child)) {
        continue;
      }
      if (auto found = memo.find(child); found != memo.end()) {
        add_subtree(frame.totals, found->second);
        continue;
      }
      if (!path.insert(child).second) {
        // A parent loop: the process reached again contributes nothing but still counts.
        add_subtree(frame.totals, TreeTotals{});
        continue;
      }
      stack.push_back(open_frame(child));
      continue;
    }
    const TreeTotals done = frame.totals;
    path.erase(frame.pid);
    memo.emplace(frame.pid, done);
    stack.pop_back();
    if (stack.empty()) {
      return done;
    }
    add_subtree(stack.back().totals, done);
  }
}

}  // namespace kestrune::core
