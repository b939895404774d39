#include <QPromise>
#include <functional>

#include "app/models/snapshot_document.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/snapshot_changes.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"

namespace kestrune::app {

QFuture<void> ProcessServiceImpl::refreshSavedSnapshots() {
  try {
    return async::then(
        snapshotRepository_->listSnapshotFiles(), &context_,
        [this](const SnapshotListing& listing) {
          savedSnapshots_.set(std::make_shared<const SnapshotEntryList>(listing.entries));
          noteUnreadable(listing.unreadable);
        });
  } catch (...) {
    return async::failedWith<void>(std::current_exception());
  }
}

void ProcessServiceImpl::noteUnreadable(const UnreadableSnapshotList& unreadable) {
  // A file is told again only once it was readable (or gone) in between, or fails otherwise.
  QHash<QString, QString> told;
  UnreadableSnapshotList fresh;
  for (const UnreadableSnapshot& file : unreadable) {
    const QString reason = errorText(file.error);
    const auto before = toldUnreadable_.constFind(file.path);
    if (before == toldUnreadable_.cend() || *before != reason) fresh.push_back(file);
    told.insert(file.path, reason);
  }
  toldUnreadable_ = std::move(told);
  if (!fresh.empty()) {
    newlyUnreadableSnapshots_.set(std::make_shared<const UnreadableSnapshotList>(std::move(fresh)));
  }
}

QFuture<void> ProcessServiceImpl::takeSnapshot() {
  return recorded(QStringLiteral("SnapshotRepository.saveSnapshot"),
                  QStringLiteral("ProcessService.takeSnapshot"), [this] {
                    return async::then(snapshotRepository_->saveSnapshot(currentSnapshot_.value()),
                                       &context_,
                                       [this](const QString&) { return refreshSavedSnapshots(); });
                  });
}

QFuture<void> ProcessServiceImpl::loadSnapshot(const QString& path) {
  return recorded(
      QStringLiteral("SnapshotRepository.importSnapshot"),
      QStringLiteral("ProcessService.loadSnapshot"), [this, path] {
        // The file is read and its tree built off the event loop; the live list stops polling
        // meanwhile, since the user is leaving it. A later load or a switch back to live gives
        // this one up.
        cancelLoad();
        const std::uint64_t load = ++loadGeneration_;
        loading_ = true;
        loadingSnapshotPath_.set(path);
        refreshTimer_.reset();
        inspectorDetailTimer_.reset();
        return async::whenFinished(
            snapshotRepository_->importSnapshot(path), &context_,
            [this, path, load](const QFuture<ProcessSnapshotPtr>& imported) {
              if (load != loadGeneration_)
                throw CancelledError(QStringLiteral("A later load replaced this one."));
              ProcessSnapshotPtr snapshot;
              try {
                snapshot = async::takeResult(imported);
                if (!snapshot) {
                  throw StateError(
                      QStringLiteral("The snapshot file holds no snapshot."),
                      QStringLiteral("Die Schnappschussdatei enthält keinen Schnappschuss."));
                }
              } catch (const DamagedSnapshotError& damaged) {
                // The user reads what to do; the reader's own words go to the log.
                logger_.warning(QStringLiteral("Could not load the snapshot %1: %2")
                                    .arg(path, damaged.detail()));
                endLoad(load, true);
                throw;
              } catch (...) {
                endLoad(load, true);
                throw;
              }
              const ProcessSnapshotPtr shown = currentSnapshot_.value();
              return async::whenFinished(
                  buildTreeAside(snapshot, shown), &context_,
                  [this, path, load, snapshot,
                   shown](const QFuture<std::shared_ptr<ProcessTreePipeline>>& built) {
                    return finishLoad(load, path, snapshot, shown, builtTree(load, built));
                  });
            });
      });
}

QFuture<void> ProcessServiceImpl::finishLoad(std::uint64_t load, QString path,
                                             ProcessSnapshotPtr loaded,
                                             ProcessSnapshotPtr builtAfter,
                                             std::shared_ptr<ProcessTreePipeline> built) {
  if (load != loadGeneration_)
    throw CancelledError(QStringLiteral("A later load replaced this one."));
  try {
    const ProcessSnapshotPtr shown = currentSnapshot_.value();
    if (shown != builtAfter) {
      // Another snapshot was applied while the tree was built (an unfreeze): the markers are
      // compared with it instead.
      return async::whenFinished(
          buildTreeAside(loaded, shown), &context_,
          [this, load, path, loaded,
           shown](const QFuture<std::shared_ptr<ProcessTreePipeline>>& again) {
            return finishLoad(load, path, loaded, shown, builtTree(load, again));
          });
    }
    endLoad(load, false);
    showLoaded(path, loaded, std::move(*built));
    return async::ready();
  } catch (...) {
    endLoad(load, true);
    throw;
  }
}

QFuture<std::shared_ptr<ProcessTreePipeline>> ProcessServiceImpl::buildTreeAside(
    ProcessSnapshotPtr loaded, ProcessSnapshotPtr shown) {
  const ProcessSortColumn column = pipeline_.sortColumn();
  const ProcessSortDirection direction = pipeline_.sortDirection();
  // Only immutable snapshots and a pipeline of its own are touched off the service's thread.
  return async::runOn<std::shared_ptr<ProcessTreePipeline>>(
      treeBuilder_, &context_,
      [loaded = std::move(loaded), shown = std::move(shown), column, direction] {
        auto pipeline = std::make_shared<ProcessTreePipeline>();
        pipeline->setSort(column, direction);
        const FlatIndex<ProcessIdentity> shownIds = identitiesOf(*shown);
        SnapshotChanges changes = changesBetween(
            *shown, *loaded,
            [&shownIds](const ProcessIdentity& identity) { return shownIds.contains(identity); });
        pipeline->setChangeMarkers(std::move(changes.markers));
        pipeline->setDisplayRecords(std::move(changes.display));
        pipeline->rebuildCaches(true);
        return pipeline;
      });
}

std::shared_ptr<ProcessTreePipeline> ProcessServiceImpl::builtTree(
    std::uint64_t load, const QFuture<std::shared_ptr<ProcessTreePipeline>>& built) {
  try {
    return async::takeResult(built);
  } catch (...) {
    endLoad(load, true);
    throw;
  }
}

void ProcessServiceImpl::showLoaded(const QString& path, const ProcessSnapshotPtr& loaded,
                                    ProcessTreePipeline built) {
  refreshTimer_.reset();
  inspectorDetailTimer_.reset();
  inspectorDetail_.reset();
  ++detailGeneration_;
  loadedSnapshotPath_.set(path);
  pendingSnapshot_.reset();
  frozen_ = false;
  orderLock_.resetInteraction();
  // The sort may have changed while the tree was built.
  const ProcessSortColumn column = pipeline_.sortColumn();
  const ProcessSortDirection direction = pipeline_.sortDirection();
  if (!livePipeline_ && !rebuildingLive_) {
    livePipeline_.emplace(std::move(pipeline_));
  } else {
    releaseAside(std::move(pipeline_));
  }
  pipeline_ = std::move(built);
  if (pipeline_.sortColumn() != column || pipeline_.sortDirection() != direction) {
    pipeline_.setSort(column, direction);
    pipeline_.rebuildSortedChildren();
  }
  currentSnapshot_.set(loaded);
  publishTree(true, true);
  // A large loaded snapshot is a peak like a large live poll: going back to live trims after it.
  releaseLeftovers();
  trimWhenDue(pipeline_.displayRecords().size());
  startInspectorDetailRefresh();
}

void ProcessServiceImpl::releaseAside(ProcessTreePipeline pipeline) {
  // Freeing the tree of a large snapshot takes a while: the tree builder's thread does it.
  treeBuilder_.start([dropped = std::make_shared<ProcessTreePipeline>(
                          std::move(pipeline))]() mutable { dropped.reset(); });
}

void ProcessServiceImpl::releaseLeftovers() {
  Leftovers leftovers = pipeline_.takeLeftovers();
  if (leftovers.empty()) return;
  treeBuilder_.start(
      [dropped = std::make_shared<Leftovers>(std::move(leftovers))]() mutable { dropped.reset(); });
}

void ProcessServiceImpl::trimWhenDue(std::size_t held) {
  // Trimming walks the allocator's free room, which takes a while after a large load; it follows
  // the frees queued before it.
  if (trimmer_.noteHeld(held)) treeBuilder_.start([] { trimFreedMemory(); });
}

bool ProcessServiceImpl::cancelLoad() {
  if (!loading_) return false;
  ++loadGeneration_;
  loading_ = false;
  loadingSnapshotPath_.set(std::nullopt);
  return true;
}

void ProcessServiceImpl::endLoad(std::uint64_t load, bool failed) {
  if (load != loadGeneration_ || !loading_) return;
  loading_ = false;
  loadingSnapshotPath_.set(std::nullopt);
  // A failed load leaves everything as it was: the live list polls again.
  if (failed && isLive()) {
    restartRefreshTimer();
    restartInspectorDetailTimer();
  }
}

QFuture<void> ProcessServiceImpl::showLiveSnapshot() {
  try {
    const bool wasLoading = cancelLoad();
    if (isLive()) {
      if (!wasLoading) return async::ready();
      // The load had stopped the polls of the live list still shown.
      restartRefreshTimer();
      restartInspectorDetailTimer();
      return refresh();
    }
    loadedSnapshotPath_.set(std::nullopt);
    pendingSnapshot_.reset();
    frozen_ = false;
    orderLock_.resetInteraction();
    restartRefreshTimer();
    restartInspectorDetailTimer();
    return refresh();
  } catch (...) {
    return async::failedWith<void>(std::current_exception());
  }
}

QFuture<void> ProcessServiceImpl::exportSnapshot(SnapshotEntryPtr entry, const QString& path) {
  return recorded(QStringLiteral("SnapshotRepository.exportSnapshotToPath"),
                  QStringLiteral("ProcessService.exportSnapshot"), [this, &entry, &path] {
                    return snapshotRepository_->exportSnapshotToPath(std::move(entry), path);
                  });
}

QFuture<void> ProcessServiceImpl::deleteSnapshot(SnapshotEntryPtr entry) {
  return recorded(QStringLiteral("SnapshotRepository.deleteSnapshot"),
                  QStringLiteral("ProcessService.deleteSnapshot"), [this, &entry] {
                    const QString path = entry ? entry->path : QString();
                    return async::then(
                        snapshotRepository_->deleteSnapshot(entry), &context_, [this, path] {
                          return async::then(refreshSavedSnapshots(), &context_, [this, path] {
                            if (loadedSnapshotPath_.value() == path) return showLiveSnapshot();
                            return async::ready();
                          });
                        });
                  });
}

}  // namespace kestrune::app
