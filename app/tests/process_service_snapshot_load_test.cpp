// Loading a saved snapshot while the live list goes on: replaced and given-up loads, failures, the
// live histories, and the load the interface shows as under way.

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <mutex>
#include <thread>

#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

// Copies of records that note, when they are freed, the thread that freed them.
class FreeingThreads {
 public:
  // A copy of `record` whose freeing is noted.
  ProcessRecordPtr probe(const ProcessRecord& record) {
    return ProcessRecordPtr(new ProcessRecord(record), [log = log_](const ProcessRecord* freed) {
      {
        std::lock_guard lock(log->mutex);
        log->threads.push_back(std::this_thread::get_id());
      }
      delete freed;
    });
  }

  // How many probes were freed, in all and on `thread`.
  std::size_t freed() const {
    std::lock_guard lock(log_->mutex);
    return log_->threads.size();
  }
  std::size_t freedOn(std::thread::id thread) const {
    std::lock_guard lock(log_->mutex);
    return static_cast<std::size_t>(std::count(log_->threads.begin(), log_->threads.end(), thread));
  }

 private:
  struct Log {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// The snapshot files of a real repository, whose imported records from pid 100 on are probes.
class ProbingSnapshotRepository final : public SnapshotRepository {
 public:
  ProbingSnapshotRepository(std::shared_ptr<SnapshotRepository> files, FreeingThreads& probes)
      : files_(std::move(files)), probes_(probes) {}

  QFuture<SnapshotEntryList> listSnapshots() override { return files_->listSnapshots(); }
  QFuture<SnapshotListing> listSnapshotFiles() override { return files_->listSnapshotFiles(); }
  QFuture<QString> saveSnapshot(ProcessSnapshotPtr snapshot) override {
    return files_->saveSnapshot(std::move(snapshot));
  }
  QFuture<ProcessSnapshotPtr> importSnapshot(QString path) override {
    return files_->importSnapshot(std::move(path)).then([this](const ProcessSnapshotPtr& read) {
      auto probed = std::make_shared<ProcessSnapshot>(*read);
      for (ProcessRecordPtr& record : probed->processes) {
        if (record->pid >= 100) record = probes_.probe(*record);
      }
      return ProcessSnapshotPtr(std::move(probed));
    });
  }
  QFuture<void> exportSnapshotToPath(SnapshotEntryPtr entry, QString destinationPath) override {
    return files_->exportSnapshotToPath(std::move(entry), std::move(destinationPath));
  }
  QFuture<void> deleteSnapshot(SnapshotEntryPtr entry) override {
    return files_->deleteSnapshot(std::move(entry));
  }

 private:
  std::shared_ptr<SnapshotRepository> files_;
  FreeingThreads& probes_;
};

class ProcessServiceSnapshotLoadTest : public ProcessServiceFixture {
 protected:
  // Saves a snapshot of `records` and returns its path.
  QString saved(std::vector<ProcessRecordPtr> records) {
    return await(snapshots->saveSnapshot(makeSnapshot(std::move(records))));
  }

  // Notes every value the loading path takes, in order.
  Subscription watchLoading() {
    return service->loadingSnapshotPath().listen(
        [this](const std::optional<QString>& path) { loadingPaths.push_back(path); });
  }

  // Notes every snapshot path shown.
  Subscription watchShown() {
    return service->loadedSnapshotPath().listen(
        [this](const std::optional<QString>& path) { shownPaths.push_back(path); });
  }

  // Starts loading `path` while the tree builder is held, and returns once the file was read and
  // its tree waits to be built.
  QFuture<void> loadUpToTheTree(const QString& path) {
    QFuture<void> load = service->loadSnapshot(path);
    // The repository works in order: once a later listing is done, the file has been read, and
    // waiting for it delivered the read's continuation, which queues the tree.
    await(snapshots->listSnapshots());
    settle();
    EXPECT_FALSE(load.isFinished()) << "the load finished with its tree builder held";
    return load;
  }

  std::vector<std::optional<QString>> loadingPaths;
  std::vector<std::optional<QString>> shownPaths;
};

// A load given up after its file was read, while its tree is being built, stays given up when the
// tree is done: going back to live, or loading another snapshot, wins.
TEST_F(ProcessServiceSnapshotLoadTest, ALoadGivenUpWhileItsTreeIsBuiltIsNeverShown) {
  for (const bool backToLive : {true, false}) {
    SCOPED_TRACE(backToLive ? "back to live" : "another snapshot loaded");
    start(makeSnapshot({rec(1, 0), rec(2, 1)}));
    const QString givenUpPath = saved({rec(1, 0), rec(5, 1)});
    const QString laterPath = saved({rec(1, 0), rec(6, 1)});
    shownPaths.clear();
    const Subscription watching = watchShown();
    std::unique_ptr<HeldTreeBuilder> held = peer(*service).holdTreeBuilder();
    ASSERT_NE(held, nullptr) << "the tree builder's thread did not start within a minute";

    QFuture<void> givenUp = loadUpToTheTree(givenUpPath);
    QFuture<void> later;
    if (backToLive) {
      repository->current = makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)});
      later = service->showLiveSnapshot();
    } else {
      later = service->loadSnapshot(laterPath);
    }
    held->release();
    ASSERT_TRUE(waitFor(givenUp, 60000)) << "the given-up load never ended";
    await(later, 60000);
    settle();
    EXPECT_THROW(async::takeResult(givenUp), CancelledError);
    for (const std::optional<QString>& shown : shownPaths)
      EXPECT_NE(shown, givenUpPath) << "the given-up snapshot was shown";
    EXPECT_EQ(findRow(view(), 5), nullptr);
    if (backToLive) {
      EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
      EXPECT_NE(findRow(view(), 3), nullptr);
    } else {
      EXPECT_EQ(service->loadedSnapshotPath().value(), laterPath);
      EXPECT_NE(findRow(view(), 6), nullptr);
    }
    held.reset();
    service.reset();
    settle();
  }
}

TEST_F(ProcessServiceSnapshotLoadTest, OnlyTheLastLoadStartedIsShown) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  const QString first = saved({rec(1, 0), rec(5, 1)});
  const QString second = saved({rec(1, 0), rec(6, 1)});
  const Subscription watching = watchLoading();

  auto replaced = service->loadSnapshot(first);
  auto last = service->loadSnapshot(second);
  ASSERT_TRUE(waitFor(replaced));
  await(last);
  settle();
  EXPECT_THROW(async::takeResult(replaced), CancelledError);
  EXPECT_EQ(service->loadedSnapshotPath().value(), second);
  EXPECT_EQ(findRow(view(), 5), nullptr) << "the replaced load never shows";
  EXPECT_NE(findRow(view(), 6), nullptr);
  // Compared with the live list, not with the replaced load.
  EXPECT_EQ(markerOf(6), ProcessChangeMarker::spawned);
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::terminated);
  EXPECT_EQ(loadingPaths,
            (std::vector<std::optional<QString>>{first, std::nullopt, second, std::nullopt}));
}

TEST_F(ProcessServiceSnapshotLoadTest, GoingBackToLiveGivesUpTheLoadUnderWay) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  const QString path = saved({rec(1, 0), rec(5, 1)});
  const Subscription watching = watchLoading();
  const QString fetch = QStringLiteral("ProcessRepository.fetchSnapshot");

  auto givenUp = service->loadSnapshot(path);
  EXPECT_EQ(timers->activeCount(), 0) << "the live list stops polling while a load runs";
  repository->current = makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)});
  await(service->showLiveSnapshot());
  ASSERT_TRUE(waitFor(givenUp));
  settle();
  EXPECT_THROW(async::takeResult(givenUp), CancelledError);
  EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
  EXPECT_EQ(findRow(view(), 5), nullptr);
  EXPECT_NE(findRow(view(), 3), nullptr) << "live polls at once";
  EXPECT_EQ(timers->activeCount(), 2);
  const std::int64_t polls = tracker->operationCount(fetch);
  timers->advance(1000);
  settle();
  EXPECT_EQ(tracker->operationCount(fetch), polls + 1);
  EXPECT_EQ(loadingPaths, (std::vector<std::optional<QString>>{path, std::nullopt}));
}

TEST_F(ProcessServiceSnapshotLoadTest, AFailedLoadLeavesTheLiveListPollingAndLogsTheReadersWords) {
  LogCapture log(QStringLiteral("ProcessService"));
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  const QString broken = directory.filePath(QStringLiteral("broken.kestrune-snapshot.json"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"snapshot\": {\"generated_at_unix_ms\": 1e400}}");
  file.close();
  const Subscription watching = watchLoading();

  auto failed = service->loadSnapshot(broken);
  ASSERT_TRUE(waitFor(failed));
  EXPECT_EQ(failureText(failed), QStringLiteral("The snapshot file is damaged: the number at "
                                                "line 1, column 39 is too large."));
  EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
  EXPECT_EQ(timers->activeCount(), 2) << "both timers run again";
  EXPECT_EQ(loadingPaths, (std::vector<std::optional<QString>>{broken, std::nullopt}));
  const std::vector<LogRecord> records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::warning);
  EXPECT_TRUE(records[0].message.contains(broken));
  EXPECT_TRUE(records[0].message.contains(QStringLiteral("number overflow parsing '1e400'")))
      << records[0].message.toStdString();
}

TEST_F(ProcessServiceSnapshotLoadTest, LiveHistoriesGoOnAfterASavedSnapshotWasShown) {
  start(makeSnapshot({rec(1, 0, 10.0), rec(2, 1, 20.0)}));
  poll(makeSnapshot({rec(1, 0, 11.0), rec(2, 1, 21.0)}));
  const QString path = saved({rec(1, 0, 50.0), rec(9, 1, 5.0)});
  await(service->loadSnapshot(path));
  settle();
  EXPECT_EQ(peer(*service).pipeline().history(HistoryKind::cpu, idOf(9)), QList<double>{5.0})
      << "the saved snapshot's values are recorded once";

  repository->current = makeSnapshot({rec(1, 0, 12.0), rec(2, 1, 22.0)});
  await(service->showLiveSnapshot());
  settle();
  EXPECT_EQ(peer(*service).pipeline().history(HistoryKind::cpu, idOf(2)),
            (QList<double>{20.0, 21.0, 22.0}));
  // Compared with the saved snapshot that was shown.
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::spawned);
  EXPECT_EQ(markerOf(9), ProcessChangeMarker::terminated);
  EXPECT_EQ(markerOf(1), ProcessChangeMarker::none);
}

// Going back to live after a large saved snapshot leaves little to the event loop: the live tree,
// with the saved processes as its ghost rows, is built on the tree builder's thread, and the saved
// records are freed there too once the poll after it let them go, whether it was applied or held
// back by a freeze (which drops the ghost rows as well).
TEST_F(ProcessServiceSnapshotLoadTest, GoingBackToLiveBuildsAndFreesTheSavedTreeOffTheEventLoop) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "the next poll held back" : "the next poll applied");
    start(makeSnapshot({rec(1, 0), rec(2, 1)}));
    // Enough saved processes that letting them go is a large drop.
    std::vector<ProcessRecordPtr> records = {rec(1, 0)};
    const int kSaved = static_cast<int>(2 * Leftovers::kLargeDrop);
    for (int pid = 100; pid < 100 + kSaved; ++pid) records.push_back(rec(pid, 1));
    const QString path = saved(std::move(records));
    await(service->loadSnapshot(path));
    settle();
    ASSERT_EQ(service->loadedSnapshotPath().value(), path);
    // The saved processes that the live list lacks, as read from the file.
    std::vector<std::weak_ptr<const ProcessRecord>> ghosts;
    for (const ProcessRecordPtr& record : service->currentSnapshot().value()->processes) {
      if (record->pid >= 100) ghosts.push_back(record);
    }
    ASSERT_EQ(ghosts.size(), static_cast<std::size_t>(kSaved));
    const auto alive = [&] {
      return std::count_if(
          ghosts.begin(), ghosts.end(),
          [](const std::weak_ptr<const ProcessRecord>& record) { return !record.expired(); });
    };

    repository->current = makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)});
    std::unique_ptr<HeldTreeBuilder> held = peer(*service).holdTreeBuilder();
    ASSERT_NE(held, nullptr) << "the tree builder's thread did not start within a minute";
    QFuture<void> live = service->showLiveSnapshot();
    // The live snapshot came and its tree waits for the held thread, unless the event loop built
    // it.
    ASSERT_TRUE(waitUntil([&] { return peer(*service).isRebuildingLive() || live.isFinished(); }));
    settle();
    EXPECT_FALSE(live.isFinished()) << "the live tree was built on the event loop";
    EXPECT_EQ(service->currentSnapshot().value()->processes.size(),
              static_cast<std::size_t>(kSaved + 1))
        << "the saved snapshot stays shown until the live tree is built";
    held->release();
    await(live, 60000);
    settle();
    EXPECT_EQ(markerOf(3), ProcessChangeMarker::spawned);
    EXPECT_EQ(markerOf(100), ProcessChangeMarker::terminated);
    EXPECT_EQ(alive(), kSaved) << "the ghost rows hold the saved records for one cycle";

    held = peer(*service).holdTreeBuilder();
    ASSERT_NE(held, nullptr);
    service->setFrozen(frozen);
    // A new process: held back while frozen.
    poll(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1), rec(4, 1)}));
    EXPECT_EQ(findRow(view(), 100), nullptr) << "the ghost rows are gone";
    EXPECT_EQ(findRow(view(), 4) == nullptr, frozen);
    EXPECT_EQ(peer(*service).pipeline().identityCount(), frozen ? 3u : 4u);
    EXPECT_EQ(alive(), kSaved) << "the saved records were freed on the event loop";
    held.reset();
    EXPECT_TRUE(waitUntil([&] { return alive() == 0; }, 60000))
        << alive() << " saved records outlive their ghost rows";
    service.reset();
    settle();
  }
}

// Thousands of processes that leave together are let go of in one large drop, which the tree
// builder's thread frees rather than the event loop: the processes of a saved snapshot once the
// live list is back, and those of a live list that shrinks.
TEST_F(ProcessServiceSnapshotLoadTest, ProcessesLeftInALargeDropAreFreedOffTheEventLoop) {
  const int kLeaving = static_cast<int>(2 * Leftovers::kLargeDrop);
  const auto leaving = [kLeaving](FreeingThreads* probes) {
    std::vector<ProcessRecordPtr> records = {rec(1, 0), rec(2, 1, 0.0, QStringLiteral("keeper"))};
    for (int pid = 100; pid < 100 + kLeaving; ++pid) {
      records.push_back(probes ? probes->probe(*rec(pid, 1)) : rec(pid, 1));
    }
    return records;
  };
  const auto remaining = [] {
    return makeSnapshot({rec(1, 0), rec(2, 1, 0.0, QStringLiteral("keeper"))});
  };
  for (const bool fromSavedSnapshot : {true, false}) {
    SCOPED_TRACE(fromSavedSnapshot ? "a saved snapshot left for the live list"
                                   : "a live list that shrinks");
    FreeingThreads probes;
    repository->current = fromSavedSnapshot ? remaining() : makeSnapshot(leaving(&probes));
    settings = settingsServiceAt(settingsPath());
    service = std::make_unique<ProcessServiceImpl>(
        repository, std::make_shared<ProbingSnapshotRepository>(snapshots, probes), tracker,
        settings, timers, timers);
    await(service->initialize());
    settle();
    // The rows show only the keeper and its parent, so that no published view holds a leaving
    // process: the tree's caches are the last to let go of them.
    service->setFilter(QStringLiteral("keeper"));
    if (fromSavedSnapshot) {
      await(service->loadSnapshot(saved(leaving(nullptr))));
      settle();
      ASSERT_EQ(service->currentSnapshot().value()->processes.size(),
                static_cast<std::size_t>(kLeaving + 2));
      repository->current = remaining();
      await(service->showLiveSnapshot(), 60000);
      settle();
    } else {
      poll(remaining());
    }
    EXPECT_EQ(peer(*service).pipeline().markerOf(idOf(100)), ProcessChangeMarker::terminated);
    EXPECT_EQ(probes.freed(), 0u) << "the ghosts hold the leaving processes for one cycle";
    poll(remaining());
    EXPECT_TRUE(
        waitUntil([&] { return probes.freed() == static_cast<std::size_t>(kLeaving); }, 60000))
        << probes.freed() << " of " << kLeaving << " leaving processes were freed";
    EXPECT_EQ(probes.freedOn(std::this_thread::get_id()), 0u)
        << "leaving processes were freed on the event loop";
    service.reset();
    settle();
  }
}

}  // namespace
}  // namespace kestrune::app
