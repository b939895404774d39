#include "tree.h"

#include <algorithm>
#include <limits>

namespace kestrune::core {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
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
    path.clear();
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
  const auto position = positions.find(pid);
  if (position == positions.end()) {
    path.erase(pid);
    return TreeTotals{};
  }
  const ProcessEntry& entry = entries[position->second];
  TreeTotals totals{entry.cpu_usage,
                    entry.gpu_usage,
                    entry.rss_bytes,
                    entry.network_in_bytes_per_second,
                    entry.network_out_bytes_per_second,
                    0};
  if (auto kids = children.find(pid); kids != children.end()) {
    for (const std::int32_t child : kids->second) {
      if (!positions.contains(child)) {
        continue;
      }
      const TreeTotals sub = subtree_totals(child, entries, positions, children, memo, path);
      totals.cpu_usage += sub.cpu_usage;
      totals.gpu_usage += sub.gpu_usage;
      totals.network_in_bytes_per_second += sub.network_in_bytes_per_second;
      totals.network_out_bytes_per_second += sub.network_out_bytes_per_second;
      totals.rss_bytes = saturating_add(totals.rss_bytes, sub.rss_bytes);
      totals.descendant_count = saturating_add(totals.descendant_count, sub.descendant_count + 1);
    }
  }
  path.erase(pid);
  memo.emplace(pid, totals);
  return totals;
}

}  // namespace kestrune::core
