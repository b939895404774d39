#include "app/services/impl/process_service_impl.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"

namespace kestrune::app {

QFuture<void> ProcessServiceImpl::refreshSavedSnapshots() {
  try {
    return async::then(snapshotRepository_->listSnapshots(), &context_,
                       [this](const SnapshotEntryList& entries) {
                         savedSnapshots_.set(std::make_shared<const SnapshotEntryList>(entries));
                       });
  } catch (...) {
    return async::failedWith<void>(std::current_exception());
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
  return recorded(QStringLiteral("SnapshotRepository.importSnapshot"),
                  QStringLiteral("ProcessService.loadSnapshot"), [this, path] {
                    return async::then(snapshotRepository_->importSnapshot(path), &context_,
                                       [this, path](const ProcessSnapshotPtr& snapshot) {
                                         if (!snapshot) {
                                           throw StateError(QStringLiteral(
                                               "The snapshot file holds no snapshot."));
                                         }
                                         refreshTimer_.reset();
                                         inspectorDetailTimer_.reset();
                                         inspectorDetail_.reset();
                                         ++detailGeneration_;
                                         loadedSnapshotPath_.set(path);
                                         pendingSnapshot_.reset();
                                         frozen_ = false;
                                         orderLock_.resetInteraction();
                                         applySnapshot(snapshot);
                                       });
                  });
}

QFuture<void> ProcessServiceImpl::showLiveSnapshot() {
  if (isLive()) return async::ready();
  try {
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
