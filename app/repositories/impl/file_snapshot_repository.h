#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/repositories/snapshot_repository.h"

namespace kestrune::app {

// Keeps saved snapshots as JSON documents, one file per snapshot, in the application-support
// directory's "snapshots" folder. The file work runs on one worker thread, one operation after the
// other in call order; the futures complete on the thread that made the repository.
class FileSnapshotRepository : public SnapshotRepository {
 public:
  // Suffix of every saved snapshot's file name.
  static constexpr auto kFileSuffix = ".kestrune-snapshot.json";
  // Largest snapshot file read (a snapshot of 100,000 processes is about 120 MB).
  static constexpr qint64 kMaxFileBytes = qint64{256} * 1024 * 1024;
  // Age after which an unlocked half-written file of a killed save is removed by the listing.
  static constexpr qint64 kStaleWriteAgeSeconds = 60;

  // Uses `appSupportDirectory` when given, else the platform's application-support directory at
  // first need; `clock` gives the save time in unix milliseconds (the system clock when empty).
  explicit FileSnapshotRepository(std::optional<QString> appSupportDirectory = std::nullopt,
                                  std::function<std::int64_t()> clock = {});
  // Waits for the operation under way; operations still queued are cancelled.
  ~FileSnapshotRepository() override;

  QFuture<SnapshotEntryList> listSnapshots() override;
  QFuture<SnapshotListing> listSnapshotFiles() override;
  QFuture<QString> saveSnapshot(ProcessSnapshotPtr snapshot) override;
  QFuture<ProcessSnapshotPtr> importSnapshot(QString path) override;
  QFuture<void> exportSnapshotToPath(SnapshotEntryPtr entry, QString destinationPath) override;
  QFuture<void> deleteSnapshot(SnapshotEntryPtr entry) override;

 private:
  // What the listing knows of one file, valid while the file's identity, size and times stay.
  struct ListedFile {
    QByteArray identity;
    std::int64_t generatedAtUnixMs = 0;
    std::int64_t processCount = 0;
    bool hasError = false;
  };

  // Runs `work` on the worker after the operations queued before it.
  template <typename T, typename Work>
  QFuture<T> runInOrder(Work work);

  SnapshotListing list();
  QString appSupportDirectory();
  QString snapshotDirectoryPath();
  QString ensureSnapshotDirectory();
  QString save(const ProcessSnapshotPtr& snapshot, std::int64_t now);
  void remove(const SnapshotEntry& entry);

  std::optional<QString> appSupportDirectory_;
  std::function<std::int64_t()> clock_;
  // Facts of the files listed last, by path; used on the worker only.
  QHash<QString, ListedFile> listed_;
  QObject context_;
  QThreadPool worker_;
};

}  // namespace kestrune::app
