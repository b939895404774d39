/*
 * Keeps the process list and its tree current. A repeating timer calls refresh, which lets one
 * fetch run at a time. Back on the event loop, each reply is applied, held back while the tree is
 * frozen and its structure changed, or, just after a saved snapshot was shown, used to rebuild the
 * kept live tree on the builder thread first. Applying diffs the reply against the shown snapshot
 * into change markers and display records, rebuilds the pipeline's caches and publishes the tree.
 * A settings change re-sorts, reschedules both timers and republishes when needed.
 */
#include "app/services/impl/process_service_impl.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/services/snapshot_changes.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"

namespace kestrune::app {

ProcessServiceImpl::ProcessServiceImpl(std::shared_ptr<ProcessRepository> processRepository,
                                       std::shared_ptr<SnapshotRepository> snapshotRepository,
                                       std::shared_ptr<RepositoryOperationTracker> tracker,
                                       std::shared_ptr<SettingsService> settingsService,
                                       std::shared_ptr<TimerSource> timers,
                                       std::shared_ptr<Clock> clock)
    : processRepository_(std::move(processRepository)),
      snapshotRepository_(std::move(snapshotRepository)),
      tracker_(std::move(tracker)),
      settingsService_(std::move(settingsService)),
      timers_(timers ? std::move(timers) : std::make_shared<QtTimerSource>()),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      currentSnapshot_(ProcessSnapshot::empty()),
      treeView_(ProcessTreeView::empty()),
      inspectorView_(ProcessInspectorView::empty()),
      searchOptions_(std::make_shared<const ProcessSearchOptions>()),
      savedSnapshots_(std::make_shared<const SnapshotEntryList>()),
      treeSearchColumnIds_(visibleStableTreeSearchColumnIds(defaultVisibleColumnIds())),
      orderLock_(*timers_) {
  // One thread, so trees are built and freed one at a time, in the order they were queued.
  treeBuilder_.setMaxThreadCount(1);
  // This is the default sort until initialize applies the stored settings.
  pipeline_.setSort(ProcessSortColumn::treeCpu, ProcessSortDirection::descending);
  // Each change of the order lock republishes the tree without recording metrics. A throw is
  // logged here because otherwise it would leave the observable's listener.
  lockSubscription_ = orderLock_.locked().listen([this](const bool&) {
    try {
      publishTree(true, false);
    } catch (...) {
      logger_.warning(QStringLiteral("Failed to publish the process tree."),
                      std::current_exception());
    }
  });
}

ProcessServiceImpl::~ProcessServiceImpl() {
  // A tree still being built hands its result to this service's context: wait for it first.
  treeBuilder_.clear();
  treeBuilder_.waitForDone();
  settingsSubscription_.reset();
  lockSubscription_.reset();
  refreshTimer_.reset();
  inspectorDetailTimer_.reset();
}

SearchColumnIds ProcessServiceImpl::visibleStableTreeSearchColumnIds(
    const QStringList& visibleColumns) {
  // Unknown ids are dropped and name is always added; the mask then keeps only name, pid, start
  // time, status and uid. For example, visible status and memory give name and status, whether or
  // not memory is a known id.
  QStringList known;
  for (const QString& id : visibleColumns) {
    if (isKnownColumnId(id)) known.append(id);
  }
  known.append(QStringLiteral("name"));
  const SearchColumnIds all = SearchColumnIds::fromIds(known);
  // Of the column ids only these carry a text the tree search tests.
  return SearchColumnIds(all.bits() & (SearchColumnIds::name | SearchColumnIds::pid |
                                       SearchColumnIds::startTime | SearchColumnIds::status |
                                       SearchColumnIds::uid));
}

// ---- lifecycle and settings ----

QFuture<void> ProcessServiceImpl::initialize() {
  try {
    // A throw while reading or applying the settings becomes a failed future. The snapshot listing
    // and the first refresh only log their failures, so initialize completes as soon as both are
    // started.
    applySettings(*settingsService_->settings().value());
    settingsSubscription_ = settingsService_->settings().listen(
        [this](const AppSettingsPtr& settings) { onSettingsChanged(settings); });
    async::logFailure(refreshSavedSnapshots(), logger_,
                      QStringLiteral("Failed to list saved snapshots."), LogLevel::warning,
                      &context_);
    async::logFailure(refresh(), logger_, QStringLiteral("Failed to refresh process snapshot."),
                      LogLevel::warning, &context_);
  } catch (...) {
    return async::failedWith<void>(std::current_exception());
  }
  return async::ready();
}

void ProcessServiceImpl::applySettings(const AppSettings& settings) {
  pipeline_.setSort(settings.processSortColumn, settings.processSortDirection);
  treeSearchColumnIds_ = visibleStableTreeSearchColumnIds(settings.visibleColumns);
  language_ = lookupAppLocalization(settings.languageCode);
  restartRefreshTimer();
  restartInspectorDetailTimer();
}

void ProcessServiceImpl::onSettingsChanged(const AppSettingsPtr& settings) {
  if (!settings) return;
  try {
    // Both comparisons run before applySettings, because it overwrites the sort, the search
    // columns and the language they are compared against.
    const bool sortChanged = settings->processSortColumn != pipeline_.sortColumn() ||
                             settings->processSortDirection != pipeline_.sortDirection();
    // The tree search reads the status and start time in the language of the table.
    const bool searchedTextsChanged =
        visibleStableTreeSearchColumnIds(settings->visibleColumns) != treeSearchColumnIds_ ||
        lookupAppLocalization(settings->languageCode) != language_;
    applySettings(*settings);
    if (sortChanged) pipeline_.rebuildSortedChildren();
    // A change of search columns or language only matters while a tree search is active.
    if (sortChanged || (searchedTextsChanged && !treeSearch_.isEmpty())) publishTree(false, false);
  } catch (...) {
    logger_.warning(QStringLiteral("Failed to apply the settings."), std::current_exception());
  }
}

void ProcessServiceImpl::restartRefreshTimer() {
  refreshTimer_.reset();
  // Dropping the old handle first stops the previous timer, and a shown saved snapshot gets no
  // polling at all.
  if (!isLive()) return;
  const std::int64_t stored = settingsService_->settings().value()->pollingIntervalMs;
  // The stored interval is clamped into the settings limits, so a stored value below the minimum
  // polls at the minimum.
  const std::int64_t period = std::clamp(stored, settings_limits::minPollingIntervalMs,
                                         settings_limits::maxPollingIntervalMs);
  refreshTimer_ =
      timers_->start(std::chrono::milliseconds(period), true, [this] { onRefreshTick(); });
}

void ProcessServiceImpl::restartInspectorDetailTimer() {
  inspectorDetailTimer_.reset();
  if (!isLive()) return;
  inspectorDetailTimer_ = timers_->start(std::chrono::milliseconds(kInspectorDetailIntervalMs),
                                         true, [this] { onInspectorDetailTick(); });
}

void ProcessServiceImpl::onRefreshTick() {
  // logFailure logs the failures that arrive asynchronously; this catch covers a throw while the
  // refresh is being started.
  try {
    async::logFailure(refresh(), logger_, QStringLiteral("Failed to refresh process snapshot."),
                      LogLevel::warning, &context_);
  } catch (...) {
    logger_.warning(QStringLiteral("Failed to refresh process snapshot."),
                    std::current_exception());
  }
}

void ProcessServiceImpl::onInspectorDetailTick() {
  try {
    (void)refreshInspectorDetail();
  } catch (...) {
    logger_.fine(QStringLiteral("Failed to refresh process inspector detail."),
                 std::current_exception());
  }
}

// ---- polling and applying snapshots ----

QFuture<void> ProcessServiceImpl::refresh() {
  // refreshing_ lets only one fetch be in flight. It is cleared in finishRefresh, or after the
  // return to live when that path is taken.
  if (!isLive() || refreshing_) return async::ready();
  refreshing_ = true;
  const QFuture<ProcessSnapshotPtr> fetched =
      recorded(QStringLiteral("ProcessRepository.fetchSnapshot"),
               QStringLiteral("ProcessService.refresh"), [this] {
                 return processRepository_->fetchSnapshot(
                     settingsService_->settings().value()->pollingIntervalMs);
               });
  return async::whenFinished(
      fetched, &context_,
      [this](const QFuture<ProcessSnapshotPtr>& finished) { return finishRefresh(finished); });
}

QFuture<void> ProcessServiceImpl::finishRefresh(const QFuture<ProcessSnapshotPtr>& finished) {
  // A reply that arrives while a saved snapshot is shown or loaded belongs to the live list that is
  // being left: it is dropped.
  if (!isLive() || loading_) {
    refreshing_ = false;
    return async::ready();
  }
  try {
    ProcessSnapshotPtr snapshot = async::takeResult(finished);
    // A null snapshot is turned into an error, so it takes the same path as a failed fetch and an
    // error snapshot is shown.
    if (!snapshot) {
      throw StateError(QStringLiteral("The process repository returned no snapshot."),
                       QStringLiteral("Das Prozess-Repository lieferte keinen Schnappschuss."));
    }
    // This path returns before refreshing_ is cleared below; finishReturnToLive clears it.
    if (livePipeline_) return returnToLive(snapshot);
    // While frozen, only a reply that changes the tree's structure is held back; other replies are
    // applied as usual.
    if (frozen_ && structureChanged(currentSnapshot_.value()->processes, snapshot->processes,
                                    pipeline_.changeMarkers())) {
      holdBack(snapshot);
    } else {
      applySnapshot(snapshot);
    }
  } catch (...) {
    failRefresh(std::current_exception());
  }
  refreshing_ = false;
  return async::ready();
}

void ProcessServiceImpl::failRefresh(const std::exception_ptr& error) {
  logger_.warning(QStringLiteral("Failed to refresh process snapshot."), error);
  try {
    applySnapshot(errorSnapshot(errorText(error)));
  } catch (...) {
    // The flag is cleared before the rethrow. The rethrow leaves finishRefresh from inside its
    // catch, so without this polling would stay blocked.
    refreshing_ = false;
    throw;
  }
}

QFuture<void> ProcessServiceImpl::returnToLive(const ProcessSnapshotPtr& snapshot) {
  // The first live snapshot after a saved one is compared with the saved one, whose processes all
  // become ghost rows: for a large saved snapshot that is seconds of work, done on the tree
  // builder's thread as a load's is. Polls wait meanwhile (`refreshing_` stays set).
  const ProcessSnapshotPtr shown = currentSnapshot_.value();
  // The live pipeline moves into a shared pointer so the worker lambda can own it. The sort is
  // copied now because pipeline_ may change meanwhile.
  auto live = std::make_shared<ProcessTreePipeline>(std::move(*livePipeline_));
  livePipeline_.reset();
  rebuildingLive_ = true;
  const ProcessSortColumn column = pipeline_.sortColumn();
  const ProcessSortDirection direction = pipeline_.sortDirection();
  const QFuture<std::shared_ptr<ProcessTreePipeline>> built =
      async::runOn<std::shared_ptr<ProcessTreePipeline>>(
          treeBuilder_, &context_, [live, shown, snapshot, column, direction] {
            live->setSort(column, direction);
            const FlatIndex<ProcessIdentity> shownIds = identitiesOf(*shown);
            // The predicate answers from the shown snapshot's identity index, because the live
            // pipeline's caches still hold the older live list.
            SnapshotChanges changes =
                changesBetween(*shown, *snapshot, [&shownIds](const ProcessIdentity& identity) {
                  return shownIds.contains(identity);
                });
            live->setChangeMarkers(std::move(changes.markers));
            live->setDisplayRecords(std::move(changes.display));
            live->rebuildCaches(true);
            return live;
          });
  return async::whenFinished(
      built, &context_,
      [this, snapshot, shown](const QFuture<std::shared_ptr<ProcessTreePipeline>>& done) {
        finishReturnToLive(done, snapshot, shown);
      });
}

void ProcessServiceImpl::finishReturnToLive(
    const QFuture<std::shared_ptr<ProcessTreePipeline>>& done, const ProcessSnapshotPtr& snapshot,
    const ProcessSnapshotPtr& shownBefore) {
  rebuildingLive_ = false;
  try {
    std::shared_ptr<ProcessTreePipeline> built = async::takeResult(done);
    // The shown snapshot is compared by pointer, so any other snapshot applied or loaded meanwhile
    // makes the built diff stale.
    if (!isLive() || loading_ || currentSnapshot_.value() != shownBefore) {
      // A saved snapshot is being loaded or is shown again: the live tree waits for the next
      // return, which compares with whatever is shown then.
      if (!livePipeline_) livePipeline_.emplace(std::move(*built));
      if (isLive() && !loading_) {
        applySnapshot(snapshot);
      }
      refreshing_ = false;
      return;
    }
    // The sort may have changed while the tree was built.
    const ProcessSortColumn column = pipeline_.sortColumn();
    const ProcessSortDirection direction = pipeline_.sortDirection();
    // The previous tree is freed on the builder thread rather than here.
    releaseAside(std::exchange(pipeline_, std::move(*built)));
    // The built tree carries the sort copied in returnToLive; if the user re-sorted since then, it
    // is re-sorted now.
    if (pipeline_.sortColumn() != column || pipeline_.sortDirection() != direction) {
      pipeline_.setSort(column, direction);
      pipeline_.rebuildSortedChildren();
    }
    currentSnapshot_.set(snapshot);
    publishTree(true, true);
    releaseLeftovers();
    trimWhenDue(pipeline_.displayRecords().size());
    startInspectorDetailRefresh();
  } catch (...) {
    failRefresh(std::current_exception());
  }
  refreshing_ = false;
}

ProcessSnapshotPtr ProcessServiceImpl::errorSnapshot(const QString& error) const {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  // An error snapshot gets no processes, the current time and an unknown platform, so applying it
  // empties the tree and carries the error text.
  snapshot->generatedAtUnixMs = clock_->nowUnixMs();
  snapshot->platform = QStringLiteral("unknown");
  snapshot->error = error;
  return snapshot;
}

void ProcessServiceImpl::applySnapshot(const ProcessSnapshotPtr& snapshot) {
  const ProcessSnapshotPtr shown = currentSnapshot_.value();
  SnapshotChanges changes;
  if (livePipeline_ && isLive()) {
    // Back from a saved snapshot: the live tree takes its histories up again. Its caches hold the
    // live list from before, so the saved snapshot's processes are looked up in the snapshot.
    const ProcessSortColumn column = pipeline_.sortColumn();
    const ProcessSortDirection direction = pipeline_.sortDirection();
    // The saved snapshot's pipeline is sent off to be freed, and the kept live one comes back with
    // the current sort applied.
    releaseAside(std::exchange(pipeline_, std::move(*livePipeline_)));
    livePipeline_.reset();
    pipeline_.setSort(column, direction);
    const FlatIndex<ProcessIdentity> shownIds = identitiesOf(*shown);
    changes = changesBetween(*shown, *snapshot, [&shownIds](const ProcessIdentity& identity) {
      return shownIds.contains(identity);
    });
  } else {
    // The caches hold the shown snapshot's processes (and its ghosts, which it does not contain).
    changes = pipeline_.changesTo(*shown, *snapshot);
  }
  pipeline_.setChangeMarkers(std::move(changes.markers));
  pipeline_.setDisplayRecords(std::move(changes.display));
  pipeline_.rebuildCaches(true);
  currentSnapshot_.set(snapshot);
  publishTree(true, true);
  // The records of the snapshot before the shown one (ghost rows included) are let go of by now.
  releaseLeftovers();
  // The number of shown records decides whether memory is handed back to the system.
  trimWhenDue(pipeline_.displayRecords().size());
  startInspectorDetailRefresh();
}

void ProcessServiceImpl::holdBack(const ProcessSnapshotPtr& snapshot) {
  // Only the newest held-back reply is kept; each later poll overwrites it.
  pendingSnapshot_ = snapshot;
  const ProcessSnapshotPtr shown = currentSnapshot_.value();
  std::unordered_map<ProcessIdentity, ProcessRecordPtr> newest;
  newest.reserve(snapshot->processes.size());
  for (const ProcessRecordPtr& record : snapshot->processes) {
    // A later duplicate of an identity wins, and null records are skipped.
    if (record) newest.insert_or_assign(record->identity(), record);
  }
  auto merged = std::make_shared<ProcessSnapshot>();
  merged->generatedAtUnixMs = snapshot->generatedAtUnixMs;
  merged->platform = snapshot->platform;
  merged->error = snapshot->error;
  merged->processes.reserve(shown->processes.size());
  // The shown rows keep their order and set, each refreshed with its newest record. For example,
  // shown A and B with reply B' and C give A and B'; C waits for unfreezing and A keeps its old
  // record.
  for (const ProcessRecordPtr& record : shown->processes) {
    if (!record) continue;
    const auto it = newest.find(record->identity());
    merged->processes.push_back(it == newest.end() ? record : it->second);
  }
  pipeline_.setDisplayRecords(merged->processes);
  pipeline_.rebuildCaches(true);
  currentSnapshot_.set(merged);
  publishTree(true, true);
  // The ghost rows of the snapshot applied last are gone.
  releaseLeftovers();
}

void ProcessServiceImpl::toggleFrozen() {
  setFrozen(!frozen_);
}

void ProcessServiceImpl::setFrozen(bool frozen) {
  if (frozen == frozen_) return;
  frozen_ = frozen;
  // Unfreezing with a held-back reply applies it, which publishes the tree itself; otherwise the
  // tree is republished as it is.
  if (!frozen && pendingSnapshot_) {
    const ProcessSnapshotPtr pending = std::exchange(pendingSnapshot_, nullptr);
    applySnapshot(pending);
    return;
  }
  publishTree(true, false);
}

}  // namespace kestrune::app
