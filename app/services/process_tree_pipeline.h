#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/models/process_record.h"
#include "app/services/flat_index.h"
#include "app/services/metric_history.h"
#include "app/services/process_search_matcher.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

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

// The ten metric histories of one process.
enum class HistoryKind {
  cpu,
  gpu,
  rss,
  networkIn,
  networkOut,
  treeCpu,
  treeGpu,
  treeRss,
  treeNetworkIn,
  treeNetworkOut,
};
inline constexpr int kHistoryKindCount = 10;

// Identity to change marker of the last applied snapshot.
using ChangeMarkers = std::unordered_map<ProcessIdentity, ProcessChangeMarker>;

// Identity to parent identity (none for a root).
using ParentLinks = std::unordered_map<ProcessIdentity, std::optional<ProcessIdentity>>;

// Resolves every record's parent; a pid held by a ghost yields to a later live process of that pid.
ParentLinks parentLinks(const std::vector<ProcessRecordPtr>& records, const ChangeMarkers& markers);

// Whether `next` has other identities than `shown` or another parent for any of them.
bool structureChanged(const std::vector<ProcessRecordPtr>& shown,
                      const std::vector<ProcessRecordPtr>& next, const ChangeMarkers& markers);

// Returns the records with one record per identity: a later record replaces an earlier one in place.
std::vector<ProcessRecordPtr> uniqueByIdentity(const std::vector<ProcessRecordPtr>& records);

// Returns the start time as the tree search tests it: "Unknown" below 1 ms, else local "HH:mm:ss".
QString formatSearchUnixMs(std::int64_t unixMs);

// What one row build needs beyond the caches.
struct RowBuildRequest {
  const ProcessSearchMatcher* filter = nullptr;
  const ProcessSearchMatcher* treeSearch = nullptr;
  SearchColumnIds treeSearchColumns;
  // The published rows whose order the build keeps, or null when the order lock does not apply.
  const std::vector<ProcessTreeRow>* previousRows = nullptr;
  // The selection at the moment the rows are built; every row carries all histories without one.
  std::optional<ProcessIdentity> selected;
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

  // Replaces the display records and the change markers; the next rebuild keeps one record per
  // identity.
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
  void rebuildCaches(bool recordMetrics);
  // Sorts every sibling list again by the sort in force.
  void rebuildSortedChildren();
  // Whether the caches hold one entry per display record.
  bool cachesMatchRecords() const;

  // Builds the visible rows in pre-order. Seeds the expanded set with the roots when it is empty and
  // clears the focus when its root has no record.
  std::vector<ProcessTreeRow> buildRows(const RowBuildRequest& request,
                                        QSet<ProcessIdentity>& expanded,
                                        std::optional<ProcessIdentity>& focusRoot,
                                        QList<ProcessIdentity>& focusStack);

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
  double treeCpuScale() const { return treeCpuScale_; }
  QList<double> history(HistoryKind kind, const ProcessIdentity& identity) const;
  std::size_t historyCount() const;
  // Bytes held by the histories (the rings, their map entries and the shared sparkline lists).
  std::size_t historyBytes() const;

 private:
  // The ten histories of one process.
  struct Histories {
    std::array<MetricHistory, kHistoryKindCount> rings;
  };

  // Lower-cased and formatted texts of one record, as the searches test them, with the texts they
  // were made from.
  struct SearchTexts {
    QString rawName;
    QString rawExecutablePath;
    QString rawCommandLine;
    QString rawAppBundlePath;
    std::int64_t rawUid = 0;
    QString name;
    QString executablePath;
    QString commandLine;
    QString appBundlePath;
    QString pid;
    QString uid;
    QString startTime;
    QString startTimeLower;
  };

  // What the pipeline keeps about one identity from poll to poll: its histories, dropped with
  // its record.
  struct IdentityState {
    Histories histories;
  };

  // The small, often read part of an identity's state, kept apart from the large histories so
  // that a walk over many rows stays in few cache lines: search texts and results, and the
  // subtree-CPU list every row shares.
  struct CompactState {
    bool hasHistories = false;
    bool treeCpuListValid = false;
    // Whether the last row build showed the process: its list is then built while recording.
    bool shownInRows = false;
    QList<double> treeCpuList;
    std::shared_ptr<const SearchTexts> texts;
    // Results, valid while their generation equals the search's current one.
    std::uint32_t filterGeneration = 0;
    std::uint32_t searchGeneration = 0;
    std::uint32_t columnsGeneration = 0;
    bool filterMatch = false;
    bool searchMatch = false;
    // Matched columns other than the status, whose text can change while the others stay.
    std::uint8_t searchColumns = 0;
  };

  // One process in the caches.
  struct Node {
    ProcessIdentity identity;
    ProcessRecordPtr record;
    int parent = -1;
    ProcessChangeMarker marker = ProcessChangeMarker::none;
    TreeMetrics metrics;
    int state = -1;
  };

  // A search text and options; a new key starts a new generation of cached results.
  struct SearchKey {
    QString needle;
    bool matchCase = false;
    bool wholeWord = false;
    std::uint8_t columns = 0;
    bool operator==(const SearchKey&) const = default;
  };

  void buildIndex(bool recordMetrics);
  void computeMetrics();
  void recordHistories();
  int allocateState(const ProcessIdentity& identity);
  void releaseState(int state);
  CompactState& compactOf(int node) const;
  const QList<double>& treeCpuListOf(int state);
  std::uint32_t generationFor(const SearchKey& key, SearchKey& last, std::uint32_t& generation);
  void sortRange(std::vector<int>& order, int begin, int end) const;
  int compareNodes(int a, int b) const;
  const SearchTexts& searchTexts(int node) const;
  bool filterMatches(int node, const ProcessSearchMatcher& matcher) const;
  bool treeSearchMatchesAny(int node, const ProcessSearchMatcher& matcher) const;
  SearchColumnIds matchedColumns(int node, const ProcessSearchMatcher& matcher,
                                 SearchColumnIds columns) const;
  int indexOf(const ProcessIdentity& identity) const;

  std::vector<ProcessRecordPtr> displayRecords_;
  ChangeMarkers changeMarkers_;
  ProcessSortColumn sortColumn_ = ProcessSortColumn::treeCpu;
  ProcessSortDirection sortDirection_ = ProcessSortDirection::descending;

  std::vector<Node> nodes_;
  FlatIndex<ProcessIdentity> indexByIdentity_;
  // Children of node i are childOrder_[childStart_[i] .. childStart_[i + 1]); index n holds the roots.
  std::vector<int> childStart_;
  std::vector<int> childOrder_;
  std::vector<int> sortedChildOrder_;

  // Per-identity state in stable slots; `stateIndex_` maps identities to slots.
  std::deque<IdentityState> states_;
  mutable std::vector<CompactState> compactStates_;
  std::vector<int> shownStates_;
  std::vector<int> freeStates_;
  FlatIndex<ProcessIdentity> stateIndex_;
  double treeCpuScale_ = 1.0;
  SearchKey lastFilterKey_;
  SearchKey lastSearchKey_;
  SearchKey lastColumnsKey_;
  std::uint32_t filterGeneration_ = 0;
  std::uint32_t searchGeneration_ = 0;
  std::uint32_t columnsGeneration_ = 0;
  // Generations of the searches of the row build under way.
  std::uint32_t buildFilterGeneration_ = 0;
  std::uint32_t buildSearchGeneration_ = 0;
  std::uint32_t buildColumnsGeneration_ = 0;
};

}  // namespace kestrune::app
