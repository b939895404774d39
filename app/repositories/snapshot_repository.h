#pragma once

#include <QFuture>
#include <QString>

#include "app/models/process_snapshot.h"
#include "app/models/snapshot_entry.h"

namespace kestrune::app {

// The user's saved snapshot files.
class SnapshotRepository {
 public:
  virtual ~SnapshotRepository() = default;

  // Lists the saved snapshots, newest name first; unreadable files are skipped.
  virtual QFuture<SnapshotEntryList> listSnapshots() = 0;

  // The same listing, with the files it skipped and why.
  virtual QFuture<SnapshotListing> listSnapshotFiles() = 0;

  // Saves a snapshot as a new file and returns its path.
  virtual QFuture<QString> saveSnapshot(ProcessSnapshotPtr snapshot) = 0;

  // Reads the snapshot inside the file at `path`.
  virtual QFuture<ProcessSnapshotPtr> importSnapshot(QString path) = 0;

  // Copies a saved snapshot's file byte for byte to `destinationPath`, replacing a file there.
  virtual QFuture<void> exportSnapshotToPath(SnapshotEntryPtr entry, QString destinationPath) = 0;

  // Deletes a saved snapshot's file; a file that is already gone is not an error.
  virtual QFuture<void> deleteSnapshot(SnapshotEntryPtr entry) = 0;
};

}  // namespace kestrune::app
