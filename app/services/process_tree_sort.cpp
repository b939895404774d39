/*
 * Sorts the sibling lists of the process tree by a column and direction, and compares single nodes
 * the same way. Each column has a key function, and compareBy and sortBy are built from that key
 * into one ColumnOrder. kColumnOrders holds these by column index, and both compareNodes and
 * sortSiblings look them up there, so a single comparison always agrees with the sorted order.
 * Direction flips only the key comparison; ties always fall back to pid, then start time,
 * ascending. keepPreviousOrder then reorders a sorted result so that siblings shown in the
 * previous rows stay where they were.
 */
#include "app/services/process_tree_sort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/models/flat_index.h"

namespace kestrune::app {
namespace {

// Orders doubles numerically with -0.0 before 0.0 and NaN after every number.
int compareKeys(double a, double b) {
  // NaN is tested first because every ordered comparison with NaN is false. Two NaNs tie, and NaN
  // ranks after any number; under descending the caller negates this, so NaN then comes first.
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (aNan || bNan) {
    return aNan == bNan ? 0 : (aNan ? 1 : -1);
  }
  if (a < b) return -1;
  if (a > b) return 1;
  // Neither a < b nor a > b separates -0.0 from 0.0, so the sign bit does: compareKeys(-0.0, 0.0)
  // is -1.
  const bool aNegative = std::signbit(a);
  const bool bNegative = std::signbit(b);
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  return 0;
}

int compareKeys(std::int64_t a, std::int64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compareKeys(const QString& a, const QString& b) {
  // QString::compare may return any int, so the result is clamped to -1, 0 or 1; negating it for
  // descending then cannot overflow.
  const int result = a.compare(b, Qt::CaseSensitive);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int compareKeys(const ProcessIdentity& a, const ProcessIdentity& b) {
  // Identities order by pid, then start time, so the tree column lists siblings by pid.
  return compareByPid(a, b);
}

// The position of a status's value name in alphabetical order.
std::int64_t statusNameRank(ProcessStatus status) {
  // The ranks follow the alphabetical order of the value names: running, sleeping, stopped,
  // unknown, zombie.
  switch (status) {
    case ProcessStatus::running:
      return 0;
    case ProcessStatus::sleeping:
      return 1;
    case ProcessStatus::stopped:
      return 2;
    case ProcessStatus::unknown:
      return 3;
    case ProcessStatus::zombie:
      return 4;
  }
  // A value outside the enumeration ranks after every named status.
  return 5;
}

// The key each column sorts by.
ProcessIdentity treeKey(const TreeNode& node) {
  return node.identity;
}
QString nameKey(const TreeNode& node) {
  // Lowercasing makes the name order ignore case; sortBy pays for this once per node, while
  // compareBy pays for it on every call.
  return node.record->name.toLower();
}
std::int64_t pidKey(const TreeNode& node) {
  return node.record->pid;
}
double cpuKey(const TreeNode& node) {
  return node.record->cpuUsage;
}
double treeCpuKey(const TreeNode& node) {
  // The tree keys read node.metrics, while the plain keys read the record's own fields.
  return node.metrics.cpuUsage;
}
double gpuKey(const TreeNode& node) {
  return node.record->gpuUsage;
}
double treeGpuKey(const TreeNode& node) {
  return node.metrics.gpuUsage;
}
std::int64_t memoryKey(const TreeNode& node) {
  return node.record->rssBytes;
}
std::int64_t treeMemoryKey(const TreeNode& node) {
  return node.metrics.rssBytes;
}
double networkInKey(const TreeNode& node) {
  return node.record->networkInBytesPerSecond;
}
double networkOutKey(const TreeNode& node) {
  return node.record->networkOutBytesPerSecond;
}
double treeNetworkInKey(const TreeNode& node) {
  return node.metrics.networkInBytesPerSecond;
}
double treeNetworkOutKey(const TreeNode& node) {
  return node.metrics.networkOutBytesPerSecond;
}
std::int64_t startTimeKey(const TreeNode& node) {
  return node.record->startTimeUnixMs;
}
std::int64_t statusKey(const TreeNode& node) {
  return statusNameRank(node.record->status);
}
std::int64_t uidKey(const TreeNode& node) {
  return node.record->uid;
}
// Of a column outside the table: every process ties.
std::int64_t noKey(const TreeNode&) {
  return 0;
}

// The comparison and the sibling sort of one column, both from its key.
struct ColumnOrder {
  // Plain function pointers let the whole table be constexpr with no allocation.
  int (*compare)(const TreeNode& a, const TreeNode& b, bool descending);
  void (*sort)(const std::vector<TreeNode>& nodes, const TreeChildren& children,
               std::vector<TreeIndex>& order, bool descending);
};

template <auto Key>
int compareBy(const TreeNode& a, const TreeNode& b, bool descending) {
  // Only the key result is negated. For example, descending CPU with a (5.0, pid 10) and b (5.0,
  // pid 3): the keys tie, compareByPid gives 1, and b goes first in either direction.
  int result = compareKeys(Key(a), Key(b));
  if (descending) result = -result;
  if (result != 0) return result;
  return compareByPid(a.identity, b.identity);
}

// Sorts every sibling list, taking each key once per list instead of once per comparison.
template <auto Key>
void sortBy(const std::vector<TreeNode>& nodes, const TreeChildren& children,
            std::vector<TreeIndex>& order, bool descending) {
  using KeyType = decltype(Key(nodes.front()));
  // Each entry carries its key, identity and node index, so the comparator never goes back to
  // nodes.
  struct Keyed {
    KeyType key;
    ProcessIdentity identity;
    TreeIndex node;
  };
  std::vector<Keyed> keyed;
  // children.start holds one more entry than there are lists, and list s is order[start[s],
  // start[s+1]). Testing segment + 1 < size avoids unsigned underflow when start is empty.
  for (std::size_t segment = 0; segment + 1 < children.start.size(); ++segment) {
    const TreeIndex begin = children.start[segment];
    const TreeIndex end = children.start[segment + 1];
    // A list of zero or one node is already sorted.
    if (end - begin < 2) continue;
    keyed.clear();
    for (TreeIndex i = begin; i < end; ++i) {
      // The node is read through order, which sortSiblings has just copied from children.order.
      const TreeNode& node = nodes[order[i]];
      keyed.push_back(Keyed{Key(node), node.identity, order[i]});
    }
    std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
      int result = compareKeys(a.key, b.key);
      if (descending) result = -result;
      if (result != 0) return result < 0;
      return compareByPid(a.identity, b.identity) < 0;
    });
    // The sorted node indices go back into the same range, so other lists are untouched.
    for (TreeIndex i = begin; i < end; ++i) order[i] = keyed[i - begin].node;
  }
}

template <auto Key>
constexpr ColumnOrder columnOrder() {
  return ColumnOrder{&compareBy<Key>, &sortBy<Key>};
}

// Indexed by ProcessSortColumn.
constexpr std::array<ColumnOrder, 16> kColumnOrders = {
    columnOrder<treeKey>(),
    columnOrder<nameKey>(),
    columnOrder<pidKey>(),
    columnOrder<cpuKey>(),
    columnOrder<treeCpuKey>(),
    columnOrder<gpuKey>(),
    columnOrder<treeGpuKey>(),
    columnOrder<memoryKey>(),
    columnOrder<treeMemoryKey>(),
    columnOrder<networkInKey>(),
    columnOrder<networkOutKey>(),
    columnOrder<treeNetworkInKey>(),
    columnOrder<treeNetworkOutKey>(),
    columnOrder<startTimeKey>(),
    columnOrder<statusKey>(),
    columnOrder<uidKey>(),
};
// This checks only the entry count against the last enumerator. Table entries must still be in
// enumeration order, because the index is the column value.
static_assert(static_cast<std::size_t>(ProcessSortColumn::uid) + 1 == kColumnOrders.size());

const ColumnOrder& orderOf(ProcessSortColumn column) {
  static constexpr ColumnOrder kNoOrder = columnOrder<noKey>();
  const auto index = static_cast<std::size_t>(column);
  // A column beyond the table gets kNoOrder, where every key ties, so siblings fall back to pid
  // order.
  return index < kColumnOrders.size() ? kColumnOrders[index] : kNoOrder;
}

}  // namespace

int compareByPid(const ProcessIdentity& a, const ProcessIdentity& b) {
  if (const int byPid = compareKeys(a.pid, b.pid); byPid != 0) return byPid;
  // Pid decides first; the start time separates a reused pid.
  return compareKeys(a.startTimeUnixMs, b.startTimeUnixMs);
}

int compareNodes(const TreeNode& a, const TreeNode& b, ProcessSortColumn column,
                 ProcessSortDirection direction) {
  return orderOf(column).compare(a, b, direction == ProcessSortDirection::descending);
}

void sortSiblings(const std::vector<TreeNode>& nodes, const TreeChildren& children,
                  ProcessSortColumn column, ProcessSortDirection direction,
                  std::vector<TreeIndex>& order) {
  // Assigning copies children.order into order and reuses its capacity; the sort then works in
  // place per list.
  order = children.order;
  orderOf(column).sort(nodes, children, order, direction == ProcessSortDirection::descending);
}

std::vector<TreeIndex> keepPreviousOrder(const std::vector<TreeNode>& nodes,
                                         const TreeChildren& children,
                                         std::vector<TreeIndex> sorted,
                                         const std::vector<ProcessTreeRow>& previousRows) {
  // Maps each previous row's identity to its row position. Rows of every depth share one position
  // space, but within one sibling list the positions keep their earlier relative order.
  FlatIndex<ProcessIdentity> previousIndex(previousRows.size());
  for (std::size_t i = 0; i < previousRows.size(); ++i) {
    previousIndex.emplace(previousRows[i].identity, static_cast<int>(i));
  }
  // A negative position marks a node that was not among the previous rows.
  std::vector<int> previousPosition(nodes.size(), -1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    previousPosition[i] = previousIndex.find(nodes[i].identity);
  }
  for (std::size_t segment = 0; segment + 1 < children.start.size(); ++segment) {
    // Starting from the sorted order, a stable sort by previous position leaves the newcomers
    // after the previously visible siblings, in sort order among themselves.
    std::stable_sort(sorted.begin() + children.start[segment],
                     sorted.begin() + children.start[segment + 1], [&](TreeIndex a, TreeIndex b) {
                       const int left = previousPosition[a];
                       const int right = previousPosition[b];
                       // a goes first only if it was shown and b was not. Two newcomers compare
                       // equal, so the stable sort keeps their sorted order. For example, sorted
                       // [C new, A at 7, B at 2] becomes [B, A, C].
                       if (left < 0 || right < 0) return left >= 0 && right < 0;
                       return left < right;
                     });
  }
  // sorted is taken by value, so a caller that moves it in pays for no copy.
  return sorted;
}

}  // namespace kestrune::app
