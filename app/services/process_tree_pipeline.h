#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/models/flat_index.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/models/process_record.h"
#include "app/services/leftovers.h"
#include "app/services/metric_history.h"
#include "app/services/process_history_store.h"
#include "app/services/process_search_cache.h"
#include "app/services/process_search_matcher.h"
#include "app/services/process_tree_links.h"
#include "app/services/process_tree_nodes.h"
#include "app/services/process_tree_view.h"
#include "app/services/snapshot_changes.h"

namespace kestrune::app {

// What one row build needs beyond the caches.
struct RowBuildRequest {
  const ProcessSearchMatcher* filter = nullptr;
  const ProcessSearchMatcher* treeSearch = nullptr;
  SearchColumnIds treeSearchColumns;
  // The language the table writes the status and start time in, which the tree search tests.
  AppLocalization language = AppLocalization::english;
  // The published rows whose order the build keeps, or null when the order lock does not apply.
  const std::vector<ProcessTreeRow>* previousRows = nullptr;
  // The selection at the moment the rows are built; every row carries all histories without one.
  std::optional<ProcessIdentity> selected;
  // The expanded processes; an empty set stands for the roots.
  const QSet<ProcessIdentity>* expanded = nullptr;
  // The root of the subtree focus, if any.
  std::optional<ProcessIdentity> focusRoot;
};

// The rows of one build and the changes the caller applies to its state.
struct RowBuild {
  std::vector<ProcessTreeRow> rows;
  // The roots the build took as expanded because the expanded set was empty.
  std::vector<ProcessIdentity> seededExpanded;
  // Whether the focus root has no record any more: the focus ends.
  bool focusLost = false;
};

// The caches of the process tree and the walk that turns them into rows.
//
// Every walk takes an identity at most once and keeps its own stack, so cycles in the parent links
// and chains of any depth are safe.
class ProcessTreePipeline {
 public:
  ProcessTreePipeline();
  ~ProcessTreePipeline();
  ProcessTreePipeline(const ProcessTreePipeline&) = delete;
  ProcessTreePipeline& operator=(const ProcessTreePipeline&) = delete;
  // A pipeline built elsewhere (on a worker thread) is handed over whole.
  ProcessTreePipeline(ProcessTreePipeline&&);
  ProcessTreePipeline& operator=(ProcessTreePipeline&&);

  // Replaces the display records and the change markers; the next rebuild keeps one record per
  // identity. What a large drop lets go of waits in the leftovers.
  void setDisplayRecords(std::vector<ProcessRecordPtr> records);
  void setChangeMarkers(ChangeMarkers markers);
  const std::vector<ProcessRecordPtr>& displayRecords() const { return displayRecords_; }
  const ChangeMarkers& changeMarkers() const { return changeMarkers_; }
  ProcessChangeMarker markerOf(const ProcessIdentity& identity) const;

  // Sets the sibling order; takes effect at the next sort.
  void setSort(ProcessSortColumn column, ProcessSortDirection direction);
  ProcessSortColumn sortColumn() const { return sortColumn_; }
  ProcessSortDirection sortDirection() const { return sortDirection_; }

  // Rebuilds every cache from the display records, appending one sample per process when asked.
  // What a large drop lets go of waits in the leftovers.
  void rebuildCaches(bool recordMetrics);
  // Takes what the updates and rebuilds since the last call let go of in large drops (thousands of
  // processes gone at once), for the caller to free where it does not hold up the window.
  Leftovers takeLeftovers();
  // Sorts every sibling list again by the sort in force.
  void rebuildSortedChildren();
  // Whether the caches hold one entry per display record.
  bool cachesMatchRecords() const;
  // The display records (ghosts aside) the last rebuild could not place under a root or folded
  // into an earlier record of their identity.
  const LeftOutRecords& leftOutRecords() const { return leftOut_; }

  // What showing `next` after `shown` changes, where `shown` is the snapshot whose records (and
  // ghosts) the caches hold: as changesBetween with holdsLive telling what `shown` has.
  SnapshotChanges changesTo(const ProcessSnapshot& shown, const ProcessSnapshot& next);

  // Builds the visible rows in pre-order from the focus root, or from the roots.
  RowBuild buildRows(const RowBuildRequest& request);

  // Cache lookups.
  ProcessRecordPtr recordOf(const ProcessIdentity& identity) const;
  bool hasRecord(const ProcessIdentity& identity) const;
  // Whether the caches hold the identity as a process of the shown snapshot (not as a ghost).
  bool holdsLive(const ProcessIdentity& identity) const;
  std::optional<ProcessIdentity> parentOf(const ProcessIdentity& identity) const;
  std::optional<TreeMetrics> metricsOf(const ProcessIdentity& identity) const;
  std::size_t identityCount() const;
  // The identity and all its descendants, each once, in pre-order over the unsorted children.
  std::vector<ProcessIdentity> subtreeIdentities(const ProcessIdentity& root) const;
  // Whether `identity` is `root` or lies below it.
  bool isInSubtree(const ProcessIdentity& root, const ProcessIdentity& identity) const;
  // The sibling comparison in force: negative when a goes first.
  int compareIdentities(const ProcessIdentity& a, const ProcessIdentity& b) const;

  // Histories.
  double treeCpuScale() const { return histories_.treeCpuScale(); }
  QList<double> history(HistoryKind kind, const ProcessIdentity& identity) const;
  std::size_t historyCount() const;
  // Bytes held by the histories (the rings, their map entries and the shared sparkline lists).
  std::size_t historyBytes() const;

 private:
  void buildIndex(bool recordMetrics);
  // Counts the processes that no root reaches.
  void countUnreachable();
  TreeIndex indexOf(const ProcessIdentity& identity) const;

  std::vector<ProcessRecordPtr> displayRecords_;
  ChangeMarkers changeMarkers_;
  ProcessSortColumn sortColumn_ = ProcessSortColumn::treeCpu;
  ProcessSortDirection sortDirection_ = ProcessSortDirection::descending;

  std::vector<TreeNode> nodes_;
  TreeChildren children_;
  // Pid to node, kept for its room.
  FlatIndex<std::int64_t> pidIndex_;
  std::vector<TreeIndex> sortedChildOrder_;
  ProcessHistoryStore histories_;
  ProcessSearchCache searchCache_;
  LeftOutRecords leftOut_;
  Leftovers leftovers_;
  // How many rows the last build made.
  std::size_t lastRowCount_ = 0;
  // The expanded set of the last build, sharing its data while it stays unchanged, and the
  // number of the builds since it last changed.
  QSet<ProcessIdentity> lastExpanded_;
  std::uint32_t expandedGeneration_ = 0;
};

}  // namespace kestrune::app
