#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "app/bridge/core_lib.h"
#include "app/repositories/impl/core_process_repository.h"
#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The service over the real core library, with child processes the test starts.
class ProcessServiceLiveTest : public ProcessServiceFixture {
 protected:
  void SetUp() override {
    ProcessServiceFixture::SetUp();
    startup = std::make_shared<CoreBridgeStartup>(lib);
    core = std::make_shared<CoreProcessRepository>(
        QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)}, startup);
    settings = settingsServiceAt(settingsPath());
    service = std::make_unique<ProcessServiceImpl>(core, snapshots, tracker, settings, timers, timers);
    await(service->initialize(), 30000);
    waitUntil([&] { return !peer(*service).isRefreshing(); }, 30000);
    settle();
    ASSERT_FALSE(service->currentSnapshot().value()->error.has_value())
        << service->currentSnapshot().value()->error.value_or(QString()).toStdString();
  }

  void TearDown() override {
    for (auto& child : children) {
      if (child->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(child->processId()), SIGCONT);
        child->kill();
        child->waitForFinished(5000);
      }
    }
    ProcessServiceFixture::TearDown();
  }

  QProcess& startChild() {
    children.push_back(std::make_unique<QProcess>());
    QProcess& child = *children.back();
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    EXPECT_TRUE(child.waitForStarted());
    return child;
  }

  void livePoll() {
    await(service->refresh(), 30000);
    settle();
  }

  ProcessRecordPtr shown(std::int64_t pid) const {
    for (const ProcessRecordPtr& record : service->currentSnapshot().value()->processes) {
      if (record->pid == pid) return record;
    }
    return nullptr;
  }

  ProcessIdentity identityOf(const QProcess& child) const {
    const ProcessRecordPtr record = shown(child.processId());
    EXPECT_TRUE(record) << "child " << child.processId() << " not in the snapshot";
    return record ? record->identity() : ProcessIdentity{};
  }

  QStringList signalCallers() const {
    return tracker->operationCallers(QStringLiteral("ProcessRepository.sendSignal"));
  }

  CoreLib lib;
  std::shared_ptr<CoreBridgeStartup> startup;
  std::shared_ptr<CoreProcessRepository> core;
  std::vector<std::unique_ptr<QProcess>> children;
};

TEST_F(ProcessServiceLiveTest, SignalsActOnLiveChildrenAndRecordTheirCallers) {
  QProcess& stopped = startChild();
  QProcess& ended = startChild();
  QProcess& killed = startChild();
  livePoll();
  const ProcessIdentity stoppedId = identityOf(stopped);
  const ProcessIdentity endedId = identityOf(ended);
  const ProcessIdentity killedId = identityOf(killed);
  const std::int64_t endedPid = ended.processId();

  await(service->suspendProcess(stoppedId), 30000);
  settle();
  ASSERT_TRUE(shown(stopped.processId()));
  EXPECT_EQ(shown(stopped.processId())->status, ProcessStatus::stopped) << "the command polls";
  await(service->resumeProcess(stoppedId), 30000);
  settle();
  EXPECT_NE(shown(stopped.processId())->status, ProcessStatus::stopped);

  bool ghostSeen = false;
  Subscription watching = service->treeView().listen([&](const ProcessTreeViewPtr&) {
    ghostSeen =
        ghostSeen || peer(*service).pipeline().markerOf(endedId) == ProcessChangeMarker::terminated;
  });
  await(service->terminateProcess(endedId), 30000);
  await(service->killProcess(killedId), 30000);
  ASSERT_TRUE(waitUntil([&] {
    return ended.state() == QProcess::NotRunning && killed.state() == QProcess::NotRunning;
  }));
  EXPECT_EQ(ended.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
  // Once the children are reaped the next poll no longer lists them; a process that vanished
  // between two polls is a ghost for one poll.
  for (int i = 0; i < 3 && shown(endedPid) != nullptr; ++i) livePoll();
  EXPECT_EQ(shown(endedPid), nullptr);
  EXPECT_TRUE(ghostSeen);
  EXPECT_FALSE(peer(*service).pipeline().hasRecord(killedId) &&
               peer(*service).pipeline().markerOf(killedId) != ProcessChangeMarker::terminated);
  EXPECT_EQ(signalCallers(), (QStringList{QStringLiteral("ProcessService.suspendProcess"),
                                          QStringLiteral("ProcessService.resumeProcess"),
                                          QStringLiteral("ProcessService.terminateProcess"),
                                          QStringLiteral("ProcessService.killProcess")}));
}

TEST_F(ProcessServiceLiveTest, WrongStartTimeIsRefusedAndTheChildLives) {
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity live = identityOf(child);
  const std::int64_t polls =
      tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot"));
  auto refused = service->terminateProcess({live.pid, live.startTimeUnixMs - 60'000});
  ASSERT_TRUE(waitFor(refused, 30000));
  EXPECT_THROW(async::takeResult(refused), CoreError);
  EXPECT_FALSE(failureText(refused).isEmpty());
  EXPECT_FALSE(child.waitForFinished(300));
  EXPECT_EQ(child.state(), QProcess::Running);
  EXPECT_EQ(tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot")), polls)
      << "a refused signal skips the refresh";
  EXPECT_EQ(signalCallers(), QStringList{QStringLiteral("ProcessService.terminateProcess")});
}

TEST_F(ProcessServiceLiveTest, SnapshotTakenWhileFrozenIsTheMergedOne) {
  service->setFrozen(true);
  QProcess& child = startChild();
  livePoll();
  ASSERT_NE(peer(*service).pendingSnapshot(), nullptr) << "the new child changed the structure";
  EXPECT_EQ(shown(child.processId()), nullptr);
  await(service->takeSnapshot(), 30000);
  settle();
  const SnapshotEntryList& entries = *service->savedSnapshots().value();
  ASSERT_EQ(entries.size(), 1u);
  const ProcessSnapshotPtr saved = await(snapshots->importSnapshot(entries[0]->path));
  EXPECT_EQ(saved->processes.size(), service->currentSnapshot().value()->processes.size());
  for (const ProcessRecordPtr& record : saved->processes) {
    EXPECT_NE(record->pid, child.processId()) << "the held-back child is not in the frozen tree";
  }
  EXPECT_EQ(tracker->operationCallers(QStringLiteral("SnapshotRepository.saveSnapshot")),
            QStringList{QStringLiteral("ProcessService.takeSnapshot")});
}

TEST_F(ProcessServiceLiveTest, LoadingShowsGhostsUntilLiveModeReturns) {
  await(service->takeSnapshot(), 30000);
  settle();
  const SnapshotEntryPtr entry = service->savedSnapshots().value()->front();
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity childId = identityOf(child);
  EXPECT_EQ(peer(*service).pipeline().markerOf(childId), ProcessChangeMarker::spawned);

  std::vector<std::optional<QString>> paths;
  Subscription watching = service->loadedSnapshotPath().listen(
      [&](const std::optional<QString>& path) { paths.push_back(path); });
  await(service->loadSnapshot(entry->path), 30000);
  settle();
  EXPECT_EQ(service->loadedSnapshotPath().value(), entry->path);
  EXPECT_EQ(peer(*service).pipeline().markerOf(childId), ProcessChangeMarker::terminated)
      << "a live process missing from the saved snapshot is a ghost";
  const std::int64_t polls =
      tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot"));
  timers->advance(10'000);
  settle();
  EXPECT_EQ(tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot")), polls);
  EXPECT_EQ(peer(*service).pipeline().markerOf(childId), ProcessChangeMarker::terminated)
      << "it stays";

  await(service->loadSnapshot(entry->path), 30000);
  settle();
  EXPECT_TRUE(peer(*service).pipeline().changeMarkers().empty())
      << "reloading the shown one marks nothing";
  EXPECT_FALSE(peer(*service).pipeline().hasRecord(childId));

  // A failed import keeps snapshot mode.
  const QString broken = directory.filePath(QStringLiteral("broken.kestrune-snapshot.json"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[]");
  file.close();
  auto failed = service->loadSnapshot(broken);
  ASSERT_TRUE(waitFor(failed));
  EXPECT_EQ(failureText(failed), QStringLiteral("Snapshot document must be a JSON object."));
  EXPECT_EQ(service->loadedSnapshotPath().value(), entry->path);

  const QString exported = directory.filePath(QStringLiteral("exported.json"));
  await(service->exportSnapshot(entry, exported));
  EXPECT_TRUE(QFile::exists(exported));

  // Deleting the shown snapshot returns to live mode and polls at once.
  await(service->deleteSnapshot(entry), 30000);
  settle();
  EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
  EXPECT_TRUE(service->savedSnapshots().value()->empty());
  EXPECT_EQ(tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot")), polls + 1);
  EXPECT_TRUE(peer(*service).pipeline().hasRecord(childId));
  EXPECT_EQ(paths, (std::vector<std::optional<QString>>{entry->path, std::nullopt}));
  for (const char* operation : {"importSnapshot", "exportSnapshotToPath", "deleteSnapshot"}) {
    EXPECT_FALSE(tracker->operationCallers(QStringLiteral("SnapshotRepository.") +
                                           QLatin1String(operation))
                     .isEmpty())
        << operation;
  }
}

TEST_F(ProcessServiceLiveTest, KilledSelectedChildGetsOneMoreFetch) {
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity childId = identityOf(child);
  // The child sits deep in a collapsed tree; a filter on its pid shows its row with its ancestors.
  service->setFilter(QString::number(childId.pid));
  service->selectProcess(childId);
  settle();
  ASSERT_EQ(service->selectedIdentity().value(), childId);
  auto probe = core->fetchProcessDetail(childId);
  ASSERT_TRUE(waitFor(probe, 30000));
  if (failureText(probe).contains(QStringLiteral("not built yet"))) {
    GTEST_SKIP() << "this core has no process inspection yet: " << failureText(probe).toStdString();
  }
  child.kill();
  ASSERT_TRUE(child.waitForFinished(5000));
  const std::size_t before =
      static_cast<std::size_t>(tracker->operationCount(QStringLiteral("ProcessRepository.fetchProcessDetail")));
  livePoll();
  waitUntil([&] {
    return service->inspectorView().value()->processDetail != nullptr &&
           service->inspectorView().value()->filesState.availability == InspectorAvailability::unavailable;
  }, 30000);
  EXPECT_EQ(static_cast<std::size_t>(tracker->operationCount(QStringLiteral("ProcessRepository.fetchProcessDetail"))),
            before + 1)
      << "the ghost is asked for once more";
  const ProcessInspectorView& view = *service->inspectorView().value();
  EXPECT_EQ(view.identity, childId);
  EXPECT_EQ(view.filesState.availability, InspectorAvailability::unavailable);
  EXPECT_FALSE(view.filesState.stateMessage.isEmpty());
}

// The service over a repository whose core library is missing: the fallback snapshot is shown,
// detail fetches fail and are logged at FINE, and the sections keep waiting.
TEST(ProcessServiceWithoutCoreTest, FallbackSnapshotAndWaitingSections) {
  QTemporaryDir directory;
  LogCapture log(QStringLiteral("ProcessService"));
  CoreLib lib;
  auto startup = std::make_shared<CoreBridgeStartup>(lib);
  auto missing = std::make_shared<CoreProcessRepository>(
      QStringList{directory.filePath(QStringLiteral("Frameworks/kestrune_core.framework/kestrune_core"))},
      startup);
  auto timers = std::make_shared<ManualTimerSource>();
  auto tracker = std::make_shared<RepositoryOperationTrackerImpl>();
  ProcessServiceImpl service(missing, std::make_shared<FileSnapshotRepository>(directory.path()),
                             tracker, settingsServiceAt(directory.filePath(QStringLiteral("s.ini"))),
                             timers, timers);
  await(service.initialize());
  waitUntil([&] { return !peer(service).isRefreshing(); });
  waitUntil([&] {
    return log.count(LogLevel::fine, QStringLiteral("Failed to refresh process inspector detail.")) >= 1;
  });
  const ProcessSnapshotPtr shown = service.currentSnapshot().value();
  ASSERT_EQ(shown->processes.size(), 1u);
  EXPECT_EQ(shown->processes[0]->pid, QCoreApplication::applicationPid());
  ASSERT_TRUE(shown->error.has_value());
  EXPECT_TRUE(shown->error->startsWith(QStringLiteral("Could not find kestrune_core dynamic library.")));
  timers->advance(4000);
  waitUntil([&] {
    return log.count(LogLevel::fine, QStringLiteral("Failed to refresh process inspector detail.")) >= 3;
  });
  EXPECT_GE(log.count(LogLevel::fine, QStringLiteral("Failed to refresh process inspector detail.")), 3);
  const ProcessInspectorView& inspector = *service.inspectorView().value();
  EXPECT_EQ(inspector.identity, shown->processes[0]->identity());
  EXPECT_EQ(inspector.filesState.stateMessage,
            QStringLiteral("Inspector details will appear after the next refresh."));
  EXPECT_EQ(log.count(LogLevel::warning, QStringLiteral("Failed to refresh process snapshot.")), 0)
      << "the fallback is a snapshot, not a failure";
}

}  // namespace
}  // namespace kestrune::app
