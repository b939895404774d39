#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/repositories/process_repository.h"
#include "app/repositories/snapshot_repository.h"
#include "app/services/process_service.h"
#include "app/services/process_tree_pipeline.h"
#include "app/services/repository_operation_tracker.h"
#include "app/services/settings_service.h"
#include "app/services/timer_source.h"
#include "app/services/tree_order_lock_controller.h"
#include "app/utils/async.h"
#include "app/utils/logger.h"
#include "app/utils/memory_trim.h"

namespace kestrune::app {

// The process service over the process and snapshot repositories, the operation tracker and the
// settings service.
class ProcessServiceImpl final : public ProcessService {
 public:
  static constexpr std::int64_t kInspectorDetailIntervalMs = 2000;

  // Without a timer source or clock the service uses QTimer and the system clock.
  ProcessServiceImpl(std::shared_ptr<ProcessRepository> processRepository,
                     std::shared_ptr<SnapshotRepository> snapshotRepository,
                     std::shared_ptr<RepositoryOperationTracker> tracker,
                     std::shared_ptr<SettingsService> settingsService,
                     std::shared_ptr<TimerSource> timers = nullptr,
                     std::shared_ptr<Clock> clock = nullptr);
  ~ProcessServiceImpl() override;
  ProcessServiceImpl(const ProcessServiceImpl&) = delete;
  ProcessServiceImpl& operator=(const ProcessServiceImpl&) = delete;

  Observable<ProcessSnapshotPtr>& currentSnapshot() override { return currentSnapshot_; }
  Observable<ProcessTreeViewPtr>& treeView() override { return treeView_; }
  Observable<ProcessInspectorViewPtr>& inspectorView() override { return inspectorView_; }
  Observable<QString>& filter() override { return filter_; }
  Observable<ProcessSearchOptionsPtr>& searchOptions() override { return searchOptions_; }
  Observable<SnapshotEntryListPtr>& savedSnapshots() override { return savedSnapshots_; }
  Observable<UnreadableSnapshotListPtr>& newlyUnreadableSnapshots() override {
    return newlyUnreadableSnapshots_;
  }
  Observable<std::optional<QString>>& loadedSnapshotPath() override { return loadedSnapshotPath_; }
  Observable<std::optional<QString>>& loadingSnapshotPath() override {
    return loadingSnapshotPath_;
  }
  Observable<std::optional<ProcessIdentity>>& selectedIdentity() override {
    return selectedIdentity_;
  }

  QFuture<void> initialize() override;
  QFuture<void> refresh() override;
  void toggleFrozen() override;
  // Freezes or unfreezes the tree structure; unfreezing applies the held-back snapshot.
  void setFrozen(bool frozen);

  void setFilter(const QString& text) override;
  void setSearchMatchCase(bool matchCase) override;
  void setSearchWholeWord(bool wholeWord) override;
  void setTreeSearch(const QString& text) override;
  void selectNextTreeSearchMatch() override;
  void selectPreviousTreeSearchMatch() override;

  void sortBy(ProcessSortColumn column) override;

  void selectProcess(ProcessIdentity identity) override;
  void selectNextVisible() override;
  void selectPreviousVisible() override;
  void toggleExpansion(ProcessIdentity identity) override;
  void expandSelected() override;
  void collapseSelected() override;
  void expandSelectedSubtree() override;
  void collapseSelectedSubtree() override;
  void togglePin(ProcessIdentity identity) override;
  void focusSubtree(ProcessIdentity identity) override;
  void focusSelectedSubtree() override;
  void popSubtreeFocus() override;
  void clearSubtreeFocus() override;

  void setTreeHovering(bool hovering) override;
  void setModalOverlayOpen(bool open) override;
  void markTreeInteraction() override;

  QFuture<void> terminateProcess(ProcessIdentity identity) override;
  QFuture<void> killProcess(ProcessIdentity identity) override;
  QFuture<void> suspendProcess(ProcessIdentity identity) override;
  QFuture<void> resumeProcess(ProcessIdentity identity) override;

  QFuture<void> takeSnapshot() override;
  QFuture<void> loadSnapshot(const QString& path) override;
  QFuture<void> showLiveSnapshot() override;
  QFuture<void> exportSnapshot(SnapshotEntryPtr entry, const QString& path) override;
  QFuture<void> deleteSnapshot(SnapshotEntryPtr entry) override;

  // Fetches the selected process's detail; never fails.
  QFuture<void> refreshInspectorDetail();

  // Returns the visible search columns: "name" plus whichever of pid, start time, status and uid
  // show.
  static SearchColumnIds visibleStableTreeSearchColumnIds(const QStringList& visibleColumns);

 private:
  // The tests' view of the state below.
  friend class ProcessServiceTestPeer;

  void applySettings(const AppSettings& settings);
  void onSettingsChanged(const AppSettingsPtr& settings);
  void restartRefreshTimer();
  void restartInspectorDetailTimer();
  void onRefreshTick();
  void onInspectorDetailTick();
  QFuture<void> finishRefresh(const QFuture<ProcessSnapshotPtr>& finished);
  // Logs a failed poll and applies the empty snapshot carrying its text.
  void failRefresh(const std::exception_ptr& error);
  // Applies the first live snapshot after a saved one with the live tree rebuilt off the event
  // loop; completes once it is shown.
  QFuture<void> returnToLive(const ProcessSnapshotPtr& snapshot);
  void finishReturnToLive(const QFuture<std::shared_ptr<ProcessTreePipeline>>& done,
                          const ProcessSnapshotPtr& snapshot,
                          const ProcessSnapshotPtr& shownBefore);
  void applySnapshot(const ProcessSnapshotPtr& snapshot);
  // Builds, on the tree builder's thread, the tree of `loaded` shown after `shown` with the sort in
  // force; completes on the event loop.
  QFuture<std::shared_ptr<ProcessTreePipeline>> buildTreeAside(ProcessSnapshotPtr loaded,
                                                               ProcessSnapshotPtr shown);
  // Hands over a loaded snapshot's tree, built after `builtAfter` was shown; builds it again when
  // another snapshot was applied meanwhile.
  QFuture<void> finishLoad(std::uint64_t load, QString path, ProcessSnapshotPtr loaded,
                           ProcessSnapshotPtr builtAfter,
                           std::shared_ptr<ProcessTreePipeline> built);
  // The tree built for load `load`; a failure to build it ends the load.
  std::shared_ptr<ProcessTreePipeline> builtTree(
      std::uint64_t load, const QFuture<std::shared_ptr<ProcessTreePipeline>>& built);
  // Shows a loaded snapshot with its tree built aside (snapshot mode begins).
  void showLoaded(const QString& path, const ProcessSnapshotPtr& loaded, ProcessTreePipeline built);
  // Frees a tree that is no longer shown off the event loop.
  void releaseAside(ProcessTreePipeline pipeline);
  // Frees what the shown tree let go of in large drops off the event loop.
  void releaseLeftovers();
  // Notes that `held` display records are shown after an applied snapshot, and gives memory back
  // to the system off the event loop when a trim is due.
  void trimWhenDue(std::size_t held);
  // Gives up the load under way, if any; returns whether there was one.
  bool cancelLoad();
  // Ends load `load` when it is still the one under way: the live list goes on when it failed.
  void endLoad(std::uint64_t load, bool failed);
  void holdBack(const ProcessSnapshotPtr& snapshot);
  ProcessSnapshotPtr errorSnapshot(const QString& error) const;
  void publishTree(bool allowInteractionOrderLock, bool recordMetrics);
  void publishInspector();
  // The inspector's waiting text in the language of the settings.
  QString inspectorWaitingText() const;
  const ProcessTreeRow* selectedVisibleRow() const;
  void selectIdentity(ProcessIdentity identity);
  void selectVisibleOffset(int step);
  void selectTreeSearchOffset(int step);
  void startInspectorDetailRefresh();
  QFuture<void> refreshSavedSnapshots();
  // Publishes the unreadable files not told before.
  void noteUnreadable(const UnreadableSnapshotList& unreadable);
  QFuture<void> sendProcessSignal(ProcessIdentity identity, ProcessSignal signal);
  bool isLive() const { return !loadedSnapshotPath_.value().has_value(); }

  // Records `operation` for `caller`, then starts it; a throw on the way becomes a failed future.
  template <typename Start>
  std::invoke_result_t<Start&> recorded(const QString& operation, const QString& caller,
                                        Start&& start) {
    using Value = typename async::detail::Unwrap<std::invoke_result_t<Start&>>::type;
    try {
      tracker_->recordOperation(operation, caller);
      return start();
    } catch (...) {
      return async::failedWith<Value>(std::current_exception());
    }
  }

  std::shared_ptr<ProcessRepository> processRepository_;
  std::shared_ptr<SnapshotRepository> snapshotRepository_;
  std::shared_ptr<RepositoryOperationTracker> tracker_;
  std::shared_ptr<SettingsService> settingsService_;
  std::shared_ptr<TimerSource> timers_;
  std::shared_ptr<Clock> clock_;
  Logger logger_{QStringLiteral("ProcessService")};
  // Continuations of this service run in this object's context and die with it.
  QObject context_;

  Observable<ProcessSnapshotPtr> currentSnapshot_;
  Observable<ProcessTreeViewPtr> treeView_;
  Observable<ProcessInspectorViewPtr> inspectorView_;
  Observable<QString> filter_;
  Observable<ProcessSearchOptionsPtr> searchOptions_;
  Observable<SnapshotEntryListPtr> savedSnapshots_;
  Observable<UnreadableSnapshotListPtr> newlyUnreadableSnapshots_;
  // The unreadable files told so far, by path, with the text of their failure.
  QHash<QString, QString> toldUnreadable_;
  Observable<std::optional<QString>> loadedSnapshotPath_;
  Observable<std::optional<QString>> loadingSnapshotPath_;
  Observable<std::optional<ProcessIdentity>> selectedIdentity_;

  ProcessTreePipeline pipeline_;
  // The live list's tree with its histories, kept while a saved snapshot is shown; it comes back
  // with the first live snapshot applied after.
  std::optional<ProcessTreePipeline> livePipeline_;
  // The live tree is being rebuilt off the event loop for the return to live (it is neither in
  // `pipeline_` nor in `livePipeline_` meanwhile).
  bool rebuildingLive_ = false;
  // Numbers the loads; a load whose number is no longer this one was replaced or given up.
  std::uint64_t loadGeneration_ = 0;
  bool loading_ = false;
  // Builds the trees of loaded snapshots off the event loop, one at a time; frees what the shown
  // tree and the published views let go of in large amounts, in the order they were let go of.
  QThreadPool treeBuilder_;
  // Returns the memory of a large load once the processes it held are gone.
  ShrinkTrimmer trimmer_;
  QSet<ProcessIdentity> expanded_;
  QSet<ProcessIdentity> pinned_;
  ProcessSnapshotPtr pendingSnapshot_;
  std::optional<ProcessIdentity> selected_;
  std::optional<ProcessIdentity> focusRoot_;
  QList<ProcessIdentity> focusStack_;
  QString treeSearch_;
  SearchColumnIds treeSearchColumnIds_;
  // The language of the settings, in which the tree search reads the status and start time.
  AppLocalization language_ = AppLocalization::english;
  bool selectFirstTreeSearchHit_ = false;
  std::unique_ptr<TimerHandle> refreshTimer_;
  std::unique_ptr<TimerHandle> inspectorDetailTimer_;
  bool refreshing_ = false;
  bool frozen_ = false;
  TreeOrderLockController orderLock_;
  ProcessDetailPtr inspectorDetail_;
  std::uint64_t detailGeneration_ = 0;
  Subscription lockSubscription_;
  Subscription settingsSubscription_;
};

}  // namespace kestrune::app
