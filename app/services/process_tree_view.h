#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/process_detail.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/models/process_record.h"
#include "app/models/process_snapshot.h"
#include "app/services/metric_history.h"
#include "app/services/process_search_options.h"

namespace kestrune::app {

// How the last applied snapshot changed a process; a terminated process is shown as a ghost row.
enum class ProcessChangeMarker { none, spawned, terminated };

// Returns "ProcessChangeMarker." followed by the value name.
QString toString(ProcessChangeMarker marker);

// What the inspector can show for one detail section; `reserved` is never produced.
enum class InspectorAvailability {
  available,
  requiresPermission,
  unsupportedPlatform,
  reserved,
  unavailable
};

// Returns "InspectorAvailability." followed by the value name.
QString toString(InspectorAvailability availability);

// A set of the column ids the tree search tests, kept as bits.
class SearchColumnIds {
 public:
  // The ids a tree search can test, in the order their texts are built.
  enum Column : std::uint8_t {
    name = 1 << 0,
    pid = 1 << 1,
    startTime = 1 << 2,
    status = 1 << 3,
    uid = 1 << 4,
    executablePath = 1 << 5,
    commandLine = 1 << 6,
    appBundlePath = 1 << 7,
  };

  SearchColumnIds() = default;
  explicit SearchColumnIds(std::uint8_t bits) : bits_(bits) {}

  // Returns the set of the known ids among `ids`; unknown ids are left out.
  static SearchColumnIds fromIds(const QStringList& ids);

  bool contains(Column column) const { return (bits_ & column) != 0; }
  bool contains(QStringView id) const;
  bool isEmpty() const { return bits_ == 0; }
  int size() const;
  std::uint8_t bits() const { return bits_; }
  SearchColumnIds with(Column column) const { return SearchColumnIds(bits_ | column); }

  // Returns the ids in the order of the enumeration.
  QStringList toList() const;

  friend bool operator==(SearchColumnIds, SearchColumnIds) = default;

 private:
  std::uint8_t bits_ = 0;
};

// The freeze and order-lock state shown with the tree.
struct ProcessTreeLockState {
  bool frozen = false;
  bool hasPendingSnapshot = false;
  std::int64_t pendingProcessCount = 0;
  bool interactionLocked = false;
};

// One visible row of the process tree; history lists are shared, never copied per row.
struct ProcessTreeRow {
  ProcessIdentity identity;
  ProcessRecordPtr record;
  std::optional<QString> iconUri;
  std::int64_t treeDepth = 0;
  double treeCpuUsage = 0.0;
  double treeGpuUsage = 0.0;
  std::int64_t treeRssBytes = 0;
  double treeNetworkInBytesPerSecond = 0.0;
  double treeNetworkOutBytesPerSecond = 0.0;
  // The samples of each history kind, oldest first; see history().
  std::array<QList<double>, kHistoryKindCount> histories;
  std::int64_t descendantCount = 0;
  bool hasChildren = false;
  bool expanded = false;
  bool isTreeSearchMatch = false;
  SearchColumnIds matchedColumnIds;
  ProcessChangeMarker changeMarker = ProcessChangeMarker::none;

  const QList<double>& history(HistoryKind kind) const {
    return histories[static_cast<std::size_t>(kind)];
  }
  QList<double>& history(HistoryKind kind) { return histories[static_cast<std::size_t>(kind)]; }
};

// The records of the shown snapshot that the tree does not show.
struct LeftOutRecords {
  // Records whose parent links form a cycle, or lead into one: no root reaches them. (A reused
  // pid can make such a cycle.)
  std::int64_t inParentCycle = 0;
  // Records that repeat an earlier record's identity (pid and start time): the later one stands
  // in the first one's place.
  std::int64_t repeated = 0;

  std::int64_t total() const { return inParentCycle + repeated; }
  friend bool operator==(const LeftOutRecords&, const LeftOutRecords&) = default;
};

struct ProcessTreeView;

// Shared, immutable tree view; compares by identity.
using ProcessTreeViewPtr = std::shared_ptr<const ProcessTreeView>;

// The published state of the whole tree.
struct ProcessTreeView {
  ProcessSnapshotPtr snapshot;
  std::vector<ProcessTreeRow> rows;
  std::optional<ProcessIdentity> selectedIdentity;
  QString treeSearch;
  std::int64_t treeSearchMatchCount = 0;
  std::int64_t treeSearchMatchIndex = -1;
  ProcessSearchOptions searchOptions;
  ProcessTreeLockState treeLockState;
  ProcessSortColumn sortColumn = ProcessSortColumn::tree;
  ProcessSortDirection sortDirection = ProcessSortDirection::ascending;
  QSet<ProcessIdentity> pinnedIdentities;
  std::optional<ProcessIdentity> focusRoot;
  QList<ProcessIdentity> focusStack;
  std::optional<QString> focusRootName;
  double treeCpuScale = 1.0;
  // The snapshot's records the tree leaves out; the processes it holds are the snapshot's records
  // less these.
  LeftOutRecords leftOutRecords;

  // Returns a new view of nothing: the empty snapshot, no rows, sort by tree ascending, scale 1.0.
  static ProcessTreeViewPtr empty();
};

// The inspector's state of one detail section.
struct InspectorSectionState {
  InspectorAvailability availability = InspectorAvailability::unavailable;
  QString stateMessage;
};

struct ProcessInspectorView;

// Shared, immutable inspector view; compares by identity.
using ProcessInspectorViewPtr = std::shared_ptr<const ProcessInspectorView>;

// The inspector's state for the selected process.
struct ProcessInspectorView {
  ProcessRecordPtr record;
  std::optional<ProcessIdentity> identity;
  std::optional<QString> iconUri;
  ProcessDetailPtr processDetail;
  InspectorSectionState filesState;
  InspectorSectionState socketsState;
  InspectorSectionState threadsState;
  InspectorSectionState securityState;

  // Returns the one shared view shown while nothing is selected.
  static const ProcessInspectorViewPtr& empty();
};

}  // namespace kestrune::app
