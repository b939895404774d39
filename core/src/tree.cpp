#include "tree.h"

#include <algorithm>
#include <limits>

namespace kestrune::core {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

void build_tree(std::vector<ProcessEntry>& entries) {
  PidPositions positions;
  positions.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    positions.emplace(entries[i].pid(), i);
  }
  const bool has_init = positions.contains(1);

  std::vector<std::int32_t> resolved(entries.size());
  ChildrenMap children;
  children.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::int32_t parent = entries[i].ppid;
    if (parent == entries[i].pid()) {
      parent = 1;
    }
    if (parent != 0 && !positions.contains(parent)) {
      parent = has_init ? 1 : 0;
    }
    // Init naming itself as parent would become its own child and leave the tree without a root.
    if (parent == entries[i].pid()) {
      parent = 0;
    }
    resolved[i] = parent;
    children[parent].push_back(entries[i].pid());
  }
  for (auto& [parent, list] : children) {
    std::sort(list.begin(), list.end());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].ppid = resolved[i];
  }

  TotalsMemo memo;
  memo.reserve(entries.size());
  PathSet path;
  for (auto& entry : entries) {
    // Every computation leaves the path empty; clearing a large empty set would cost its buckets.
    if (!path.empty()) {
      path.clear();
    }
    const TreeTotals totals = subtree_totals(entry.pid(), entries, positions, children, memo, path);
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
    const ProcessEntry& entry = entries[positions.at(frame_pid)];
    const auto kids = children.find(frame_pid);
    return Frame{
        frame_pid,
        TreeTotals{entry.cpu_usage, entry.gpu_usage, entry.rss_bytes,
                   entry.network_in_bytes_per_second, entry.network_out_bytes_per_second, 0},
        kids == children.end() ? nullptr : &kids->second, 0};
  };
  const auto add = [](TreeTotals& into, const TreeTotals& sub) {
    into.cpu_usage += sub.cpu_usage;
    into.gpu_usage += sub.gpu_usage;
    into.network_in_bytes_per_second += sub.network_in_bytes_per_second;
    into.network_out_bytes_per_second += sub.network_out_bytes_per_second;
    into.rss_bytes = saturating_add(into.rss_bytes, sub.rss_bytes);
    into.descendant_count =
        saturating_add(into.descendant_count, saturating_add(sub.descendant_count, 1));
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
        add(frame.totals, found->second);
        continue;
      }
      if (!path.insert(child).second) {
        // A parent loop: the process reached again contributes nothing but still counts.
        add(frame.totals, TreeTotals{});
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
    add(stack.back().totals, done);
  }
}

}  // namespace kestrune::core
