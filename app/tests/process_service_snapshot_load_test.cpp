// Loading a saved snapshot while the live list goes on: replaced and given-up loads, failures, the
// live histories, and the load the interface shows as under way.

#include <gtest/gtest.h>

#include <QFile>

#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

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

  std::vector<std::optional<QString>> loadingPaths;
};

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

}  // namespace
}  // namespace kestrune::app
