/*
 * Runs the process service over the real core library, using `sleep 3600` children started with
 * QProcess and real signals. The tests check that each command polls once, that signals reach the
 * right child, and that a stale identity is refused. They also cover a frozen snapshot saving the
 * shown tree, ghosts while a snapshot is loaded, and one more detail fetch for a killed selected
 * child. A last test builds the service by hand over a repository whose library path does not
 * exist, and checks the fallback snapshot and the failing detail fetches. TearDown resumes and
 * kills every child still running, then waits for it, before the base fixture tears down.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <functional>

#include "live_process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The service over the real core library, with child processes the test starts.
class ProcessServiceLiveTest : public LiveProcessServiceFixture {
 protected:
  void TearDown() override {
    for (auto& child : children) {
      // A child may have been left stopped. It is sent SIGCONT, then killed and waited for within
      // the live deadline.
      if (child->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(child->processId()), SIGCONT);
        child->kill();
        child->waitForFinished(testing::liveDeadlineMs());
      }
    }
    LiveProcessServiceFixture::TearDown();
  }

  // The child sleeps for an hour, so it outlives any test. The returned reference stays valid
  // because the vector owns each QProcess through a unique_ptr.
  QProcess& startChild() {
    children.push_back(std::make_unique<QProcess>());
    QProcess& child = *children.back();
    child.start(QStringLiteral("sleep"), {QStringLiteral("3600")});
    EXPECT_TRUE(child.waitForStarted(testing::liveDeadlineMs()));
    return child;
  }

  // Searches the currently shown snapshot by pid. It returns null when the pid is not listed, for
  // example when it is held back by a freeze or already reaped.
  ProcessRecordPtr shown(std::int64_t pid) const {
    for (const ProcessRecordPtr& record : service->currentSnapshot().value()->processes) {
      if (record->pid == pid) return record;
    }
    return nullptr;
  }

  // Records a test failure and returns a default identity when the child is not shown, so callers
  // carry on without a null record.
  ProcessIdentity identityOf(const QProcess& child) const {
    const ProcessRecordPtr record = shown(child.processId());
    EXPECT_TRUE(record) << "child " << child.processId() << " not in the snapshot";
    return record ? record->identity() : ProcessIdentity{};
  }

  // Polls the live core until `condition` holds or `timeoutMs` passed; returns whether it held.
  bool pollUntil(const std::function<bool()>& condition,
                 int timeoutMs = testing::liveDeadlineMs()) {
    // The condition is checked before each wait, so one that already holds returns without a poll.
    // Each round spins the event loop for 20 ms and then runs one live poll.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > timeoutMs) return false;
      spin(20);
      livePoll();
    }
    return true;
  }

  std::int64_t fetchCount() const {
    return tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot"));
  }

  // Callers are listed in send order, so a test can check both which commands signalled and their
  // order.
  QStringList signalCallers() const {
    return tracker->operationCallers(QStringLiteral("ProcessRepository.sendSignal"));
  }

  std::vector<std::unique_ptr<QProcess>> children;
};

// A signal takes effect when the kernel next schedules the child, which may be after the poll
// the command triggers; so the test counts that poll and then polls until the effect shows.
TEST_F(ProcessServiceLiveTest, SuspendAndResumeActOnALiveChild) {
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity childId = identityOf(child);
  const std::int64_t pid = child.processId();
  // A missing record counts as not matching, so the wait goes on until the child shows up with the
  // wanted status.
  const auto statusIs = [&](bool stoppedWanted) {
    const ProcessRecordPtr record = shown(pid);
    return record && (record->status == ProcessStatus::stopped) == stoppedWanted;
  };

  const std::int64_t beforeSuspend = fetchCount();
  await(service->suspendProcess(childId));
  settle();
  // Only the command's own poll is counted here. Later polls come from pollUntil.
  EXPECT_EQ(fetchCount(), beforeSuspend + 1) << "the command polls once";
  EXPECT_TRUE(pollUntil([&] { return statusIs(true); })) << "the child never showed as stopped";

  const std::int64_t beforeResume = fetchCount();
  await(service->resumeProcess(childId));
  settle();
  EXPECT_EQ(fetchCount(), beforeResume + 1) << "the command polls once";
  EXPECT_TRUE(pollUntil([&] { return statusIs(false); })) << "the child stayed stopped";
  EXPECT_EQ(child.state(), QProcess::Running);
  // Exactly two signals went out, suspend before resume.
  EXPECT_EQ(signalCallers(), (QStringList{QStringLiteral("ProcessService.suspendProcess"),
                                          QStringLiteral("ProcessService.resumeProcess")}));
}

// One child is terminated and the other killed. The listener notes whether any tree publish showed
// the terminated child as a ghost; later polls may already have dropped it.
TEST_F(ProcessServiceLiveTest, TerminateAndKillEndLiveChildrenThatLeaveAsGhosts) {
  QProcess& ended = startChild();
  QProcess& killed = startChild();
  livePoll();
  const ProcessIdentity endedId = identityOf(ended);
  const ProcessIdentity killedId = identityOf(killed);

  bool ghostSeen = false;
  Subscription watching = service->treeView().listen([&](const ProcessTreeViewPtr&) {
    ghostSeen =
        ghostSeen || peer(*service).pipeline().markerOf(endedId) == ProcessChangeMarker::terminated;
  });
  const std::int64_t before = fetchCount();
  await(service->terminateProcess(endedId));
  await(service->killProcess(killedId));
  settle();
  // Two commands, two polls. Both signals are sent before either poll is counted.
  EXPECT_EQ(fetchCount(), before + 2) << "each command polls once";
  ASSERT_TRUE(waitUntil([&] {
    return ended.state() == QProcess::NotRunning && killed.state() == QProcess::NotRunning;
  }));
  // Death by a signal shows as CrashExit. The exit code asserted is the signal number, which tells
  // SIGTERM apart from SIGKILL.
  EXPECT_EQ(ended.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(ended.exitCode(), SIGTERM);
  EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(killed.exitCode(), SIGKILL);
  // Once the children are reaped a poll no longer lists them; a process that vanished between
  // two polls is a ghost for one poll.
  EXPECT_TRUE(pollUntil([&] {
    return shown(endedId.pid) == nullptr && shown(killedId.pid) == nullptr;
  })) << "the ended children are still listed";
  EXPECT_TRUE(ghostSeen);
  // The killed child must have no live record left: either it is gone, or it is still a terminated
  // ghost.
  EXPECT_FALSE(peer(*service).pipeline().hasRecord(killedId) &&
               peer(*service).pipeline().markerOf(killedId) != ProcessChangeMarker::terminated);
  EXPECT_EQ(signalCallers(), (QStringList{QStringLiteral("ProcessService.terminateProcess"),
                                          QStringLiteral("ProcessService.killProcess")}));
}

// A start time 60 s off makes the identity match no running process. The service refuses the
// signal, the future fails with CoreError and a non-empty text, and no poll follows. The tracker
// still lists terminateProcess as the caller of sendSignal.
TEST_F(ProcessServiceLiveTest, WrongStartTimeIsRefusedAndTheChildLives) {
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity live = identityOf(child);
  const std::int64_t polls =
      tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot"));
  auto refused = service->terminateProcess({live.pid, live.startTimeUnixMs - 60'000});
  ASSERT_TRUE(waitFor(refused));
  EXPECT_THROW(async::takeResult(refused), CoreError);
  EXPECT_FALSE(failureText(refused).isEmpty());
  EXPECT_EQ(tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot")), polls)
      << "a refused signal skips the refresh";
  EXPECT_EQ(signalCallers(), QStringList{QStringLiteral("ProcessService.terminateProcess")});
  // The kernel acts on a default-fatal signal when it is sent, so had the terminate gone out the
  // child would end by SIGTERM rather than by the kill below.
  child.kill();
  // The child is killed directly here; its exit code shows which signal ended it.
  ASSERT_TRUE(child.waitForFinished(testing::liveDeadlineMs()));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(child.exitCode(), SIGKILL) << "the refused terminate reached the child";
}

// Once frozen, the new child changes the structure, so the poll that sees it is held as pending.
// The saved snapshot must be the shown tree, with the same process count and without the child.
TEST_F(ProcessServiceLiveTest, SnapshotTakenWhileFrozenIsTheMergedOne) {
  service->setFrozen(true);
  QProcess& child = startChild();
  livePoll();
  ASSERT_NE(peer(*service).pendingSnapshot(), nullptr) << "the new child changed the structure";
  EXPECT_EQ(shown(child.processId()), nullptr);
  await(service->takeSnapshot());
  settle();
  const SnapshotEntryList& entries = *service->savedSnapshots().value();
  ASSERT_EQ(entries.size(), 1u);
  // Reads the saved file back, so the comparison is made on what was written.
  const ProcessSnapshotPtr saved = await(snapshots->importSnapshot(entries[0]->path));
  EXPECT_EQ(saved->processes.size(), service->currentSnapshot().value()->processes.size());
  for (const ProcessRecordPtr& record : saved->processes) {
    EXPECT_NE(record->pid, child.processId()) << "the held-back child is not in the frozen tree";
  }
  EXPECT_EQ(tracker->operationCallers(QStringLiteral("SnapshotRepository.saveSnapshot")),
            QStringList{QStringLiteral("ProcessService.takeSnapshot")});
}

// The snapshot is taken before the child starts, so the saved snapshot lacks it. Loading marks the
// child a ghost, and polling stops while the snapshot is shown. Reloading the same path clears the
// marks. A failed import keeps the snapshot shown, and deleting it returns to live mode. The
// listener sees only the load and the return: the reload and the failed load add no entry.
TEST_F(ProcessServiceLiveTest, LoadingShowsGhostsUntilLiveModeReturns) {
  await(service->takeSnapshot());
  settle();
  const SnapshotEntryPtr entry = service->savedSnapshots().value()->front();
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity childId = identityOf(child);
  EXPECT_EQ(peer(*service).pipeline().markerOf(childId), ProcessChangeMarker::spawned);

  std::vector<std::optional<QString>> paths;
  Subscription watching = service->loadedSnapshotPath().listen(
      [&](const std::optional<QString>& path) { paths.push_back(path); });
  await(service->loadSnapshot(entry->path));
  settle();
  EXPECT_EQ(service->loadedSnapshotPath().value(), entry->path);
  EXPECT_EQ(peer(*service).pipeline().markerOf(childId), ProcessChangeMarker::terminated)
      << "a live process missing from the saved snapshot is a ghost";
  const std::int64_t polls =
      tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot"));
  // 10 s of manual time would normally bring several polls; in snapshot mode there are none.
  timers->advance(10'000);
  settle();
  EXPECT_EQ(tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot")), polls);
  EXPECT_EQ(peer(*service).pipeline().markerOf(childId), ProcessChangeMarker::terminated)
      << "it stays";

  await(service->loadSnapshot(entry->path));
  settle();
  EXPECT_TRUE(peer(*service).pipeline().changeMarkers().empty())
      << "reloading the shown one marks nothing";
  // After the reload the ghost is gone, not just unmarked.
  EXPECT_FALSE(peer(*service).pipeline().hasRecord(childId));

  // A failed import keeps snapshot mode.
  const QString broken = directory.filePath(QStringLiteral("broken.kestrune-snapshot.json"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A top-level JSON array, which the import rejects because it is not an object.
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
  await(service->deleteSnapshot(entry));
  settle();
  EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
  EXPECT_TRUE(service->savedSnapshots().value()->empty());
  EXPECT_EQ(tracker->operationCount(QStringLiteral("ProcessRepository.fetchSnapshot")), polls + 1);
  EXPECT_TRUE(peer(*service).pipeline().hasRecord(childId));
  EXPECT_EQ(paths, (std::vector<std::optional<QString>>{entry->path, std::nullopt}));
  // Each of these snapshot operations must have been reached through the service.
  for (const char* operation : {"importSnapshot", "exportSnapshotToPath", "deleteSnapshot"}) {
    EXPECT_FALSE(
        tracker->operationCallers(QStringLiteral("SnapshotRepository.") + QLatin1String(operation))
            .isEmpty())
        << operation;
  }
}

// The filter makes the child's row visible so it can be selected. After the kill, the next poll
// turns the selection into a ghost, and exactly one more detail fetch is made for it. Its reply
// shows the files section unavailable with a message.
TEST_F(ProcessServiceLiveTest, KilledSelectedChildGetsOneMoreFetch) {
  QProcess& child = startChild();
  livePoll();
  const ProcessIdentity childId = identityOf(child);
  // The child sits deep in a collapsed tree; a filter on its pid shows its row with its ancestors.
  service->setFilter(QString::number(childId.pid));
  service->selectProcess(childId);
  settle();
  ASSERT_EQ(service->selectedIdentity().value(), childId);
  // The selection's own fetch lands first, so the one counted below is the ghost's.
  ASSERT_TRUE(
      waitUntil([&] { return service->inspectorView().value()->processDetail != nullptr; }));
  child.kill();
  ASSERT_TRUE(child.waitForFinished(testing::liveDeadlineMs()));
  // Counted after the selection's own detail has landed and the child has been reaped, so the only
  // fetch left to come is the ghost's.
  const std::size_t before = static_cast<std::size_t>(
      tracker->operationCount(QStringLiteral("ProcessRepository.fetchProcessDetail")));
  livePoll();
  ASSERT_TRUE(waitUntil([&] {
    return service->inspectorView().value()->processDetail != nullptr &&
           service->inspectorView().value()->filesState.availability ==
               InspectorAvailability::unavailable;
  }));
  EXPECT_EQ(static_cast<std::size_t>(
                tracker->operationCount(QStringLiteral("ProcessRepository.fetchProcessDetail"))),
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
      QStringList{
          directory.filePath(QStringLiteral("Frameworks/kestrune_core.framework/kestrune_core"))},
      startup);
  // One manual source is passed for both of the last two constructor parameters, so a single
  // manual clock drives them.
  auto timers = std::make_shared<ManualTimerSource>();
  auto tracker = std::make_shared<RepositoryOperationTrackerImpl>();
  ProcessServiceImpl service(
      missing, std::make_shared<FileSnapshotRepository>(directory.path()), tracker,
      settingsServiceAt(directory.filePath(QStringLiteral("s.ini"))), timers, timers);
  await(service.initialize());
  // Waits until the first poll has finished before reading the shown snapshot.
  ASSERT_TRUE(waitUntil([&] { return !peer(service).isRefreshing(); }));
  ASSERT_TRUE(waitUntil([&] {
    return log.count(LogLevel::fine,
                     QStringLiteral("Failed to refresh process inspector detail.")) >= 1;
  }));
  const ProcessSnapshotPtr shown = service.currentSnapshot().value();
  ASSERT_EQ(shown->processes.size(), 1u);
  // The single fallback process is the test process itself.
  EXPECT_EQ(shown->processes[0]->pid, QCoreApplication::applicationPid());
  ASSERT_TRUE(shown->error.has_value());
  EXPECT_TRUE(
      shown->error->startsWith(QStringLiteral("Could not find kestrune_core dynamic library.")));
  // After 4000 ms of manual time, polls and the timer must have brought the failed fetches to at
  // least three.
  timers->advance(4000);
  EXPECT_TRUE(waitUntil([&] {
    return log.count(LogLevel::fine,
                     QStringLiteral("Failed to refresh process inspector detail.")) >= 3;
  }));
  const ProcessInspectorView& inspector = *service.inspectorView().value();
  EXPECT_EQ(inspector.identity, shown->processes[0]->identity());
  EXPECT_EQ(inspector.filesState.stateMessage,
            QStringLiteral("Inspector details will appear after the next refresh."));
  EXPECT_EQ(log.count(LogLevel::warning, QStringLiteral("Failed to refresh process snapshot.")), 0)
      << "the fallback is a snapshot, not a failure";
}

}  // namespace
}  // namespace kestrune::app
