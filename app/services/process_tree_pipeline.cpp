#include "app/services/process_tree_pipeline.h"

#include <algorithm>
#include <span>
#include <utility>

#include "app/services/process_tree_sort.h"

namespace kestrune::app {

ProcessTreePipeline::ProcessTreePipeline() {
  children_.start.assign(2, 0);
}
ProcessTreePipeline::~ProcessTreePipeline() = default;
ProcessTreePipeline::ProcessTreePipeline(ProcessTreePipeline&&) = default;
ProcessTreePipeline& ProcessTreePipeline::operator=(ProcessTreePipeline&&) = default;

void ProcessTreePipeline::setDisplayRecords(std::vector<ProcessRecordPtr> records) {
  if (displayRecords_.size() >= records.size() + Leftovers::kLargeDrop)
    leftovers_.add(std::move(displayRecords_));
  // Repeated identities are folded by the next rebuild.
  displayRecords_ = std::move(records);
  leftOut_ = {};
}

void ProcessTreePipeline::setChangeMarkers(ChangeMarkers markers) {
  if (changeMarkers_.size() >= markers.size() + Leftovers::kLargeDrop)
    leftovers_.add(std::move(changeMarkers_));
  changeMarkers_ = std::move(markers);
}

Leftovers ProcessTreePipeline::takeLeftovers() {
  Leftovers taken = std::exchange(leftovers_, {});
  taken.add(histories_.takeLeftovers());
  return taken;
}

ProcessChangeMarker ProcessTreePipeline::markerOf(const ProcessIdentity& identity) const {
  if (changeMarkers_.empty()) return ProcessChangeMarker::none;
  const auto it = changeMarkers_.find(identity);
  return it == changeMarkers_.end() ? ProcessChangeMarker::none : it->second;
}

void ProcessTreePipeline::setSort(ProcessSortColumn column, ProcessSortDirection direction) {
  sortColumn_ = column;
  sortDirection_ = direction;
}

void ProcessTreePipeline::rebuildCaches(bool recordMetrics) {
  buildIndex(recordMetrics);
  countUnreachable();
  sumSubtrees(nodes_, children_);
  if (recordMetrics) histories_.record(nodes_);
  rebuildSortedChildren();
}

bool ProcessTreePipeline::cachesMatchRecords() const {
  return nodes_.size() == displayRecords_.size();
}

void ProcessTreePipeline::buildIndex(bool recordMetrics) {
  const std::size_t count = displayRecords_.size();
  // The links (parents, children and the pid index) follow from each node's pid, its record's
  // parent pid and whether it is a ghost, in node order and nothing else. The nodes are written
  // over in place, each compared first with the one it replaces: when every node matches the last
  // rebuild's, node for node, the links are those already built and each node keeps its parent.
  bool linksStay = true;
  if (nodes_.size() >= count + Leftovers::kLargeDrop) {
    leftovers_.add(std::exchange(nodes_, {}));
    linksStay = false;
  } else if (nodes_.capacity() > 2 * count + 1024) {
    // Far fewer processes than the last peak: let the old table go rather than keep its room.
    nodes_ = {};
    linksStay = false;
  }
  const std::size_t before = nodes_.size();
  nodes_.reserve(count);
  // Each identity keeps its slot in the history store from rebuild to rebuild; the store's index
  // also finds the node of an identity.
  histories_.beginAttach();
  constexpr std::size_t kAhead = 8;
  std::size_t placed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Records lie apart on the heap: ask ahead for the two lines that hold a later one's identity,
    // and, for a nearer one whose lines came meanwhile, for where its slot is looked up.
    if (i + 2 * kAhead < count && displayRecords_[i + 2 * kAhead]) {
      __builtin_prefetch(&displayRecords_[i + 2 * kAhead]->pid);
      __builtin_prefetch(&displayRecords_[i + 2 * kAhead]->startTimeUnixMs);
    }
    if (i + kAhead < count && displayRecords_[i + kAhead]) {
      histories_.prefetchPlace(displayRecords_[i + kAhead]->identity());
    }
    const ProcessRecordPtr& record = displayRecords_[i];
    if (!record) continue;
    const ProcessIdentity identity = record->identity();
    const auto [slot, held] = histories_.place(identity, static_cast<TreeIndex>(placed));
    if (held != kNoTreeIndex) {
      nodes_[held].record = record;
      ++leftOut_.repeated;
      linksStay = false;
      continue;
    }
    TreeNode node;
    node.identity = identity;
    node.record = record;
    node.marker = markerOf(identity);
    node.slot = slot;
    if (placed < before) {
      TreeNode& old = nodes_[placed];
      linksStay = linksStay && old.identity.pid == identity.pid &&
                  old.record->ppid == record->ppid &&
                  (old.marker == ProcessChangeMarker::terminated) ==
                      (node.marker == ProcessChangeMarker::terminated);
      node.parent = old.parent;
      old = std::move(node);
    } else {
      linksStay = false;
      nodes_.push_back(std::move(node));
    }
    ++placed;
  }
  if (placed != before) linksStay = false;
  if (placed < nodes_.size())
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(placed), nodes_.end());
  if (nodes_.size() != displayRecords_.size()) {
    // One display record per identity: the later record in the first one's place.
    displayRecords_.clear();
    for (const TreeNode& node : nodes_) displayRecords_.push_back(node.record);
  }

  // A recorded rebuild drops the histories of vanished processes.
  histories_.finishAttach(nodes_, recordMetrics);
  if (!linksStay) linkNodes(nodes_, children_, pidIndex_);
}

void ProcessTreePipeline::countUnreachable() {
  std::vector<std::uint8_t> reached(nodes_.size(), 0);
  const std::span<const TreeIndex> roots = children_.of(kNoTreeIndex);
  std::vector<TreeIndex> pending(roots.begin(), roots.end());
  while (!pending.empty()) {
    const TreeIndex node = pending.back();
    pending.pop_back();
    if (reached[node] != 0) continue;
    reached[node] = 1;
    for (const TreeIndex child : children_.of(node)) {
      if (reached[child] == 0) pending.push_back(child);
    }
  }
  leftOut_.inParentCycle = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (reached[i] == 0 && nodes_[i].marker != ProcessChangeMarker::terminated)
      ++leftOut_.inParentCycle;
  }
}

void ProcessTreePipeline::rebuildSortedChildren() {
  sortSiblings(nodes_, children_, sortColumn_, sortDirection_, sortedChildOrder_);
}

TreeIndex ProcessTreePipeline::indexOf(const ProcessIdentity& identity) const {
  return histories_.nodeOf(identity);
}

int ProcessTreePipeline::compareIdentities(const ProcessIdentity& a,
                                           const ProcessIdentity& b) const {
  const TreeIndex left = indexOf(a);
  const TreeIndex right = indexOf(b);
  if (left == kNoTreeIndex || right == kNoTreeIndex) return compareByPid(a, b);
  return compareNodes(nodes_[left], nodes_[right], sortColumn_, sortDirection_);
}

SnapshotChanges ProcessTreePipeline::changesTo(const ProcessSnapshot& shown,
                                               const ProcessSnapshot& next) {
  SnapshotChanges changes;
  changes.display = next.processes;
  if (shown.processes.empty()) return changes;
  // Which processes `next` has: the slots of those the store knows are marked, the few others
  // (new ones) are listed apart.
  histories_.beginMarks();
  FlatIndex<ProcessIdentity> unplaced;
  for (std::size_t k = 0; k < next.processes.size(); ++k) {
    const ProcessRecordPtr& record = next.processes[k];
    if (!record) continue;
    const ProcessIdentity identity = record->identity();
    // Processes mostly keep their place from poll to poll: the node at the same place, when it
    // holds this identity, has its slot, and no lookup is needed.
    const bool atPlace = k < nodes_.size() && nodes_[k].identity == identity;
    const int slot = atPlace ? static_cast<int>(nodes_[k].slot) : histories_.slotOf(identity);
    if (slot < 0) {
      unplaced.emplace(identity, 0);
      changes.markers.emplace(identity, ProcessChangeMarker::spawned);
      continue;
    }
    histories_.mark(static_cast<TreeIndex>(slot));
    const TreeIndex node =
        atPlace ? static_cast<TreeIndex>(k) : histories_.nodeAt(static_cast<TreeIndex>(slot));
    if (node == kNoTreeIndex || nodes_[node].marker == ProcessChangeMarker::terminated) {
      changes.markers.emplace(identity, ProcessChangeMarker::spawned);
    }
  }
  // When the caches were built from exactly the shown records (each once, in order) and then the
  // ghosts, the shown record k is node k, whose slot needs no lookup.
  const std::size_t shownCount = shown.processes.size();
  bool nodesAreShown = nodes_.size() == displayRecords_.size() && nodes_.size() >= shownCount;
  for (std::size_t k = 0; nodesAreShown && k < shownCount; ++k) {
    nodesAreShown = nodes_[k].record == shown.processes[k];
  }
  for (std::size_t k = 0; k < shownCount; ++k) {
    const ProcessRecordPtr& record = shown.processes[k];
    if (!record) continue;
    const ProcessIdentity identity = record->identity();
    const int slot = nodesAreShown ? static_cast<int>(nodes_[k].slot) : histories_.slotOf(identity);
    const bool inNext =
        slot >= 0 ? histories_.marked(static_cast<TreeIndex>(slot)) : unplaced.contains(identity);
    if (!inNext && changes.markers.emplace(identity, ProcessChangeMarker::terminated).second) {
      changes.display.push_back(record);
    }
  }
  return changes;
}

RowBuild ProcessTreePipeline::buildRows(const RowBuildRequest& request) {
  RowBuild build;
  const auto n = static_cast<TreeIndex>(nodes_.size());

  // The children source: the sorted lists, or the previous visible order while the lock applies.
  std::vector<TreeIndex> lockedOrder;
  if (request.previousRows != nullptr) {
    lockedOrder = keepPreviousOrder(nodes_, children_, sortedChildOrder_, *request.previousRows);
  }
  const std::vector<TreeIndex>& order =
      request.previousRows != nullptr ? lockedOrder : sortedChildOrder_;
  auto children = [&](TreeIndex node) { return children_.in(order, node); };

  const std::span<const TreeIndex> roots = children(kNoTreeIndex);
  std::vector<TreeIndex> starts;
  if (request.focusRoot) {
    const TreeIndex focus = indexOf(*request.focusRoot);
    if (focus != kNoTreeIndex) {
      starts.push_back(focus);
    } else {
      build.focusLost = true;
    }
  }
  if (starts.empty()) starts.assign(roots.begin(), roots.end());

  static const QSet<ProcessIdentity> kNothingExpanded;
  const QSet<ProcessIdentity>& expanded =
      request.expanded != nullptr ? *request.expanded : kNothingExpanded;
  // An empty set stands for the roots.
  std::vector<std::uint8_t> seededFlags;
  if (expanded.isEmpty()) {
    seededFlags.assign(n, 0);
    for (const TreeIndex root : roots) {
      build.seededExpanded.push_back(nodes_[root].identity);
      seededFlags[root] = 1;
    }
  }
  // Each process keeps whether it is in the set for as long as the set holds what it held at the
  // last build, so a poll asks the set only about the processes it shows for the first time. The
  // copy kept here shares the set's data until the set changes: the comparison is then immediate.
  if (expandedGeneration_ == 0 || !(expanded == lastExpanded_)) ++expandedGeneration_;
  lastExpanded_ = expanded;
  auto isExpanded = [&](TreeIndex node) {
    if (!seededFlags.empty()) return seededFlags[node] != 0;
    const TreeNode& entry = nodes_[node];
    ProcessHistoryStore::CompactState& compact = histories_.compact(entry.slot);
    if (compact.expandedGeneration != expandedGeneration_) {
      compact.expanded = expanded.contains(entry.identity);
      compact.expandedGeneration = expandedGeneration_;
    }
    return compact.expanded;
  };

  const ProcessSearchMatcher& filter = *request.filter;
  const ProcessSearchMatcher& treeSearch = *request.treeSearch;
  const bool filterActive = filter.isActive();
  const bool searchActive = treeSearch.isActive();
  searchCache_.beginBuild(filter, treeSearch, request.treeSearchColumns, request.language);
  auto anyTextMatches = [&](ProcessSearchCache::Search search, TreeIndex node,
                            const ProcessSearchMatcher& matcher) {
    const TreeNode& entry = nodes_[node];
    return searchCache_.matchesAnyText(search, histories_.compact(entry.slot).search, *entry.record,
                                       matcher);
  };

  // Memo states: 0 unknown, 1 on the current path, 2 false, 3 true.
  std::vector<std::uint8_t> filterMatchMemo;
  std::vector<std::uint8_t> filterDescendantMemo;
  std::vector<std::uint8_t> searchDescendantMemo;
  if (filterActive) {
    filterMatchMemo.assign(n, 0);
    filterDescendantMemo.assign(n, 0);
  }
  if (searchActive) searchDescendantMemo.assign(n, 0);

  auto matchesFilter = [&](TreeIndex node) {
    if (!filterActive) return true;
    std::uint8_t& memo = filterMatchMemo[node];
    if (memo == 0) memo = anyTextMatches(ProcessSearchCache::Search::filter, node, filter) ? 3 : 2;
    return memo == 3;
  };
  struct Frame {
    TreeIndex node;
    std::size_t cursor;
  };
  std::vector<Frame> walk;
  // Whether any process below `start` passes `matches`; memoised, a process on the path counts as
  // no.
  auto hasMatchingDescendant = [&](TreeIndex start, std::vector<std::uint8_t>& memo,
                                   auto&& matches) {
    std::uint8_t& first = memo[start];
    if (first >= 2) return first == 3;
    walk.clear();
    first = 1;
    walk.push_back(Frame{start, 0});
    while (!walk.empty()) {
      Frame& frame = walk.back();
      const std::span<const TreeIndex> list = children(frame.node);
      if (frame.cursor == list.size()) {
        memo[frame.node] = 2;
        walk.pop_back();
        continue;
      }
      const TreeIndex child = list[frame.cursor++];
      const std::uint8_t state = memo[child];
      if (state == 3 || (state != 1 && matches(child))) {
        for (const Frame& open : walk) memo[open.node] = 3;
        walk.clear();
        break;
      }
      if (state == 0) {
        memo[child] = 1;
        walk.push_back(Frame{child, 0});
      }
    }
    return memo[start] == 3;
  };

  histories_.clearShown();

  std::vector<ProcessTreeRow>& rows = build.rows;
  // Room for about as many rows as the last build showed: the published view keeps this vector, and
  // room for every process would stay with it however few rows are open.
  const bool opens =
      !expanded.isEmpty() || !build.seededExpanded.empty() || filterActive || searchActive;
  rows.reserve(opens ? std::min<std::size_t>(n, lastRowCount_ + lastRowCount_ / 8 + 64)
                     : starts.size());
  std::vector<std::uint8_t> visited(n, 0);
  struct Visit {
    TreeIndex node;
    std::int64_t depth;
    bool ancestorMatched;
  };
  std::vector<Visit> pending;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it)
    pending.push_back(Visit{*it, 0, false});

  while (!pending.empty()) {
    const Visit visit = pending.back();
    pending.pop_back();
    if (visited[visit.node] != 0) continue;
    visited[visit.node] = 1;
    const TreeNode& node = nodes_[visit.node];
    ProcessHistoryStore::CompactState& compact = histories_.compact(node.slot);
    const std::span<const TreeIndex> list = children(visit.node);
    const bool hasChildren = !list.empty();
    const bool inExpanded = isExpanded(visit.node);
    const bool matches = matchesFilter(visit.node);
    SearchColumnIds matched;
    if (searchActive) {
      matched = searchCache_.matchedColumns(compact.search, *node.record, treeSearch,
                                            request.treeSearchColumns);
    }
    bool autoExpanded = false;
    if (hasChildren) {
      autoExpanded =
          filterActive ||
          (searchActive &&
           hasMatchingDescendant(visit.node, searchDescendantMemo, [&](TreeIndex child) {
             return anyTextMatches(ProcessSearchCache::Search::treeSearch, child, treeSearch);
           }));
    }
    if (filterActive && !matches && !visit.ancestorMatched &&
        !hasMatchingDescendant(visit.node, filterDescendantMemo, matchesFilter)) {
      continue;
    }

    ProcessTreeRow& row = rows.emplace_back();
    row.identity = node.identity;
    row.record = node.record;
    row.iconUri = node.record->iconUri;
    row.treeDepth = visit.depth;
    row.treeCpuUsage = node.metrics.cpuUsage;
    row.treeGpuUsage = node.metrics.gpuUsage;
    row.treeRssBytes = node.metrics.rssBytes;
    row.treeNetworkInBytesPerSecond = node.metrics.networkInBytesPerSecond;
    row.treeNetworkOutBytesPerSecond = node.metrics.networkOutBytesPerSecond;
    row.descendantCount = node.metrics.descendantCount;
    if (compact.hasHistories) {
      row.history(HistoryKind::treeCpu) = histories_.treeCpuList(node.slot);
      if (!request.selected || *request.selected == node.identity) {
        for (int kind = 0; kind < kHistoryKindCount; ++kind) {
          if (kind == static_cast<int>(HistoryKind::treeCpu)) continue;
          row.histories[static_cast<std::size_t>(kind)] =
              histories_.samples(node.slot, static_cast<HistoryKind>(kind));
        }
      }
    }
    row.hasChildren = hasChildren;
    row.expanded = inExpanded || autoExpanded;
    row.isTreeSearchMatch = !matched.isEmpty();
    row.matchedColumnIds = matched;
    row.changeMarker = node.marker;
    histories_.markShown(node.slot);

    if (row.expanded) {
      const bool childAncestorMatched = visit.ancestorMatched || (filterActive && matches);
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (visited[*it] == 0) pending.push_back(Visit{*it, visit.depth + 1, childAncestorMatched});
      }
    }
  }
  lastRowCount_ = rows.size();
  return build;
}

ProcessRecordPtr ProcessTreePipeline::recordOf(const ProcessIdentity& identity) const {
  const TreeIndex index = indexOf(identity);
  return index == kNoTreeIndex ? nullptr : nodes_[index].record;
}

bool ProcessTreePipeline::hasRecord(const ProcessIdentity& identity) const {
  return indexOf(identity) != kNoTreeIndex;
}

bool ProcessTreePipeline::holdsLive(const ProcessIdentity& identity) const {
  const TreeIndex index = indexOf(identity);
  return index != kNoTreeIndex && nodes_[index].marker != ProcessChangeMarker::terminated;
}

std::optional<ProcessIdentity> ProcessTreePipeline::parentOf(
    const ProcessIdentity& identity) const {
  const TreeIndex index = indexOf(identity);
  if (index == kNoTreeIndex) return std::nullopt;
  const TreeIndex parent = nodes_[index].parent;
  if (parent == kNoTreeIndex) return std::nullopt;
  return nodes_[parent].identity;
}

std::optional<TreeMetrics> ProcessTreePipeline::metricsOf(const ProcessIdentity& identity) const {
  const TreeIndex index = indexOf(identity);
  if (index == kNoTreeIndex) return std::nullopt;
  return nodes_[index].metrics;
}

std::vector<ProcessIdentity> ProcessTreePipeline::subtreeIdentities(
    const ProcessIdentity& root) const {
  std::vector<ProcessIdentity> identities;
  const TreeIndex start = indexOf(root);
  if (start == kNoTreeIndex) {
    identities.push_back(root);
    return identities;
  }
  std::vector<std::uint8_t> seen(nodes_.size(), 0);
  std::vector<TreeIndex> pending{start};
  while (!pending.empty()) {
    const TreeIndex node = pending.back();
    pending.pop_back();
    if (seen[node] != 0) continue;
    seen[node] = 1;
    identities.push_back(nodes_[node].identity);
    const std::span<const TreeIndex> list = children_.of(node);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (seen[*it] == 0) pending.push_back(*it);
    }
  }
  return identities;
}

bool ProcessTreePipeline::isInSubtree(const ProcessIdentity& root,
                                      const ProcessIdentity& identity) const {
  if (root == identity) return true;
  const TreeIndex target = indexOf(root);
  TreeIndex node = indexOf(identity);
  if (target == kNoTreeIndex || node == kNoTreeIndex) return false;
  // Walk up the parents; a cycle ends the walk after every process was passed once.
  for (std::size_t steps = 0; node != kNoTreeIndex && steps <= nodes_.size(); ++steps) {
    if (node == target) return true;
    node = nodes_[node].parent;
  }
  return false;
}

QList<double> ProcessTreePipeline::history(HistoryKind kind,
                                           const ProcessIdentity& identity) const {
  return histories_.samples(identity, kind);
}

std::size_t ProcessTreePipeline::historyCount() const {
  return histories_.count();
}

std::size_t ProcessTreePipeline::identityCount() const {
  return nodes_.size();
}

std::size_t ProcessTreePipeline::historyBytes() const {
  return histories_.bytes();
}

}  // namespace kestrune::app
