#pragma once

#include "app/repositories/snapshot_repository.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrune::app {

// Keeps saved snapshots as JSON documents, one file per snapshot, in the application-support
// directory's "snapshots" folder.
class FileSnapshotRepository : public SnapshotRepository {
 public:
  // Suffix of every saved snapshot's file name.
  static constexpr auto kFileSuffix = ".kestrune-snapshot.json";

  // Uses `appSupportDirectory` when given, else the platform's application-support directory at first
  // need; `clock` gives the save time in unix milliseconds (the system clock when empty).
  explicit FileSnapshotRepository(std::optional<QString> appSupportDirectory = std::nullopt,
                                  std::function<std::int64_t()> clock = {});

  QFuture<SnapshotEntryList> listSnapshots() override;
  QFuture<QString> saveSnapshot(ProcessSnapshotPtr snapshot) override;
  QFuture<ProcessSnapshotPtr> importSnapshot(QString path) override;
  QFuture<void> exportSnapshotToPath(SnapshotEntryPtr entry, QString destinationPath) override;
  QFuture<void> deleteSnapshot(SnapshotEntryPtr entry) override;

 private:
  QString appSupportDirectory();
  QString snapshotDirectoryPath();
  QString ensureSnapshotDirectory();
  QString save(const ProcessSnapshotPtr& snapshot);
  void remove(const SnapshotEntry& entry);

  std::optional<QString> appSupportDirectory_;
  std::function<std::int64_t()> clock_;
};

}  // namespace kestrune::app
