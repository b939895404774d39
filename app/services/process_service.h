#pragma once

#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

#include "app/models/process_identity.h"
#include "app/models/process_snapshot.h"
#include "app/models/snapshot_entry.h"
#include "app/services/process_search_options.h"
#include "app/services/process_tree_view.h"
#include "app/utils/observable.h"

namespace kestrune::app {

// Shared, immutable search options; a newly set value always notifies.
using ProcessSearchOptionsPtr = std::shared_ptr<const ProcessSearchOptions>;

// Shared, immutable list of saved snapshots; a newly set list always notifies.
using SnapshotEntryListPtr = std::shared_ptr<const SnapshotEntryList>;

// The explorer's state without a user interface: polling, the published tree and inspector, the
// user's view of the tree, signals and saved snapshots. Every operation runs on the event loop.
// Identities are taken by value: a caller may pass one from a row that the call itself replaces.
class ProcessService {
 public:
  virtual ~ProcessService() = default;

  // The snapshot on screen (the merged one while the tree is frozen).
  virtual Observable<ProcessSnapshotPtr>& currentSnapshot() = 0;
  virtual Observable<ProcessTreeViewPtr>& treeView() = 0;
  virtual Observable<ProcessInspectorViewPtr>& inspectorView() = 0;
  // The trimmed toolbar filter.
  virtual Observable<QString>& filter() = 0;
  virtual Observable<ProcessSearchOptionsPtr>& searchOptions() = 0;
  virtual Observable<SnapshotEntryListPtr>& savedSnapshots() = 0;
  // The files of saved snapshots that a listing found unreadable and that no earlier listing had
  // found so (each is told once, until it is readable or gone); set only when there are such.
  virtual Observable<UnreadableSnapshotListPtr>& newlyUnreadableSnapshots() = 0;
  // The saved snapshot being shown; none in live mode.
  virtual Observable<std::optional<QString>>& loadedSnapshotPath() = 0;
  // The saved snapshot being read and built while the window goes on; none when no load runs.
  virtual Observable<std::optional<QString>>& loadingSnapshotPath() = 0;
  virtual Observable<std::optional<ProcessIdentity>>& selectedIdentity() = 0;

  // Applies the settings, starts the timers, the listing of saved snapshots and the first poll.
  virtual QFuture<void> initialize() = 0;
  // Polls the process repository once; nothing in snapshot mode or while a poll runs.
  virtual QFuture<void> refresh() = 0;
  virtual void toggleFrozen() = 0;

  virtual void setFilter(const QString& text) = 0;
  virtual void setSearchMatchCase(bool matchCase) = 0;
  virtual void setSearchWholeWord(bool wholeWord) = 0;
  virtual void setTreeSearch(const QString& text) = 0;
  virtual void selectNextTreeSearchMatch() = 0;
  virtual void selectPreviousTreeSearchMatch() = 0;

  virtual void sortBy(ProcessSortColumn column) = 0;

  virtual void selectProcess(ProcessIdentity identity) = 0;
  virtual void selectNextVisible() = 0;
  virtual void selectPreviousVisible() = 0;
  virtual void toggleExpansion(ProcessIdentity identity) = 0;
  virtual void expandSelected() = 0;
  virtual void collapseSelected() = 0;
  virtual void expandSelectedSubtree() = 0;
  virtual void collapseSelectedSubtree() = 0;
  virtual void togglePin(ProcessIdentity identity) = 0;
  virtual void focusSubtree(ProcessIdentity identity) = 0;
  virtual void focusSelectedSubtree() = 0;
  virtual void popSubtreeFocus() = 0;
  virtual void clearSubtreeFocus() = 0;

  virtual void setTreeHovering(bool hovering) = 0;
  virtual void setModalOverlayOpen(bool open) = 0;
  virtual void markTreeInteraction() = 0;

  virtual QFuture<void> terminateProcess(ProcessIdentity identity) = 0;
  virtual QFuture<void> killProcess(ProcessIdentity identity) = 0;
  virtual QFuture<void> suspendProcess(ProcessIdentity identity) = 0;
  virtual QFuture<void> resumeProcess(ProcessIdentity identity) = 0;

  virtual QFuture<void> takeSnapshot() = 0;
  virtual QFuture<void> loadSnapshot(const QString& path) = 0;
  virtual QFuture<void> showLiveSnapshot() = 0;
  virtual QFuture<void> exportSnapshot(SnapshotEntryPtr entry, const QString& path) = 0;
  virtual QFuture<void> deleteSnapshot(SnapshotEntryPtr entry) = 0;
};

}  // namespace kestrune::app
