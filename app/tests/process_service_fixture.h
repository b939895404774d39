#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "process_service_test_peer.h"
#include "process_service_test_support.h"
#include "test_support.h"

namespace kestrune::app::testing {

// A process service over a scripted process repository, real snapshot files in a temporary
// directory and timers the test advances.
class ProcessServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    timers = std::make_shared<ManualTimerSource>();
    repository = std::make_shared<ScriptedProcessRepository>();
    snapshots = std::make_shared<FileSnapshotRepository>(directory.path());
    tracker = std::make_shared<RepositoryOperationTrackerImpl>();
  }

  QString settingsPath() const { return directory.filePath(QStringLiteral("settings.ini")); }

  // Writes one key straight into the preference file, as a stored value the service has not
  // normalised.
  void storeSetting(const QString& key, const QVariant& value) const {
    QSettings store(settingsPath(), QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
  }

  void TearDown() override {
    service.reset();
    QCoreApplication::processEvents();
  }

  // Creates and initialises the service; the first poll answers `first`.
  void start(const ProcessSnapshotPtr& first = makeSnapshot({})) {
    repository->current = first;
    settings = settingsServiceAt(settingsPath());
    service = std::make_unique<ProcessServiceImpl>(repository, snapshots, tracker, settings, timers,
                                                   timers);
    await(service->initialize());
    settle();
  }

  // Lets every queued continuation run.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Runs one poll that answers `snapshot`.
  void poll(const ProcessSnapshotPtr& snapshot) {
    repository->current = snapshot;
    await(service->refresh());
    settle();
  }

  const ProcessTreeView& view() const { return *service->treeView().value(); }

  ProcessChangeMarker markerOf(std::int64_t pid) const {
    const ProcessTreeRow* row = findRow(view(), pid);
    return row ? row->changeMarker : ProcessChangeMarker::none;
  }

  // Expands every process below the roots.
  void expandAll() {
    const std::vector<std::int64_t> roots = [&] {
      std::vector<std::int64_t> pids;
      for (const ProcessTreeRow& row : view().rows) {
        if (row.treeDepth == 0) pids.push_back(row.identity.pid);
      }
      return pids;
    }();
    for (std::int64_t pid : roots) {
      const ProcessTreeRow* row = findRow(view(), pid);
      if (!row) continue;
      service->selectProcess(row->identity);
      service->expandSelectedSubtree();
    }
    settle();
    releaseLock();
  }

  // Ends the order lock that the test's own commands started.
  void releaseLock() {
    peer(*service).orderLock().resetInteraction();
    timers->advance(150);
    settle();
  }

  QTemporaryDir directory;
  std::shared_ptr<ManualTimerSource> timers;
  std::shared_ptr<ScriptedProcessRepository> repository;
  std::shared_ptr<FileSnapshotRepository> snapshots;
  std::shared_ptr<RepositoryOperationTrackerImpl> tracker;
  std::shared_ptr<SettingsServiceImpl> settings;
  std::unique_ptr<ProcessServiceImpl> service;
};

// Shorthand for a record.
inline ProcessRecordPtr rec(std::int64_t pid, std::int64_t ppid, double cpu = 0.0,
                            const QString& name = QString()) {
  RecordFields fields;
  fields.pid = pid;
  fields.ppid = ppid;
  fields.cpu = cpu;
  fields.name = name;
  return makeRecord(fields);
}

inline ProcessIdentity idOf(std::int64_t pid) {
  return ProcessIdentity{pid, 1000 + pid};
}

}  // namespace kestrune::app::testing
