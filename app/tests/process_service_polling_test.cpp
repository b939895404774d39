/*
 * Tests the service's polling loop. It covers change markers across polls and fetch errors, ghost
 * rows for vanished processes, and a frozen tree that holds structural polls while applying
 * value-only ones. It also checks the clamped timer period, ignored ticks while a poll runs, polls
 * dropped after a snapshot load, recovery after failed fetches, and giving back history memory. A
 * fake repository supplies queued, held or failing fetch results, and manual timers set the pace.
 */
#include <gtest/gtest.h>

#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

class ProcessServicePollingTest : public ProcessServiceFixture {};

// The first poll marks nothing because it has no earlier poll to compare with. A failed fetch
// publishes an empty snapshot with an error, and the shown rows stay as terminated ghosts. The
// next successful poll after the error marks nothing, not even the new process 3.
TEST_F(ProcessServicePollingTest, FirstPollAndPollAfterAnErrorMarkNothing) {
  LogCapture log(QStringLiteral("ProcessService"));
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  EXPECT_EQ(markerOf(1), ProcessChangeMarker::none);
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::none);
  ASSERT_TRUE(view().selectedIdentity.has_value());
  EXPECT_EQ(view().selectedIdentity->pid, 1) << "the first poll selects the first row";

  // A queued null makes the fake repository fail that fetch.
  repository->queuedSnapshots.push_back(nullptr);  // the next fetch fails
  await(service->refresh());
  settle();
  EXPECT_EQ(log.count(LogLevel::warning, QStringLiteral("Failed to refresh process snapshot.")), 1);
  EXPECT_EQ(service->currentSnapshot().value()->error, QStringLiteral("fetch failed"));
  EXPECT_TRUE(service->currentSnapshot().value()->processes.empty());
  // Both rows stay visible as ghosts even though the error snapshot lists no processes.
  ASSERT_EQ(view().rows.size(), 2u);
  EXPECT_EQ(markerOf(1), ProcessChangeMarker::terminated);
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::terminated);
  EXPECT_FALSE(peer(*service).isRefreshing());

  poll(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)}));
  for (std::int64_t pid : {1, 2, 3}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(markerOf(pid), ProcessChangeMarker::none);
  }
}

// For one poll the selection stays on the ghost of 2, in both the view and the selectedIdentity
// property. After that it falls back to row 1.
TEST_F(ProcessServicePollingTest, VanishedSelectionStaysOnItsGhostForOnePoll) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  service->selectProcess(idOf(2));
  settle();
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::terminated);
  EXPECT_EQ(view().selectedIdentity, idOf(2));
  EXPECT_EQ(service->selectedIdentity().value(), idOf(2));

  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_EQ(findRow(view(), 2), nullptr);
  EXPECT_EQ(view().selectedIdentity, idOf(1));
  EXPECT_EQ(service->selectedIdentity().value(), idOf(1));
}

TEST_F(ProcessServicePollingTest, FrozenTreeHoldsStructuralPollsAndAppliesValuesAtOnce) {
  // 1 with children 2, 4 and (from the second poll) 5; 6 vanishes in the second poll.
  start(makeSnapshot({rec(1, 0, 1), rec(2, 1, 2), rec(4, 1, 4), rec(6, 1)}));
  poll(makeSnapshot({rec(1, 0, 1), rec(2, 1, 2), rec(4, 1, 4), rec(5, 1, 5)}));
  expandAll();
  ASSERT_EQ(markerOf(5), ProcessChangeMarker::spawned);
  ASSERT_EQ(markerOf(6), ProcessChangeMarker::terminated);

  service->toggleFrozen();
  EXPECT_TRUE(view().treeLockState.frozen);
  // 3 is new, 2 is gone, 4 moves below 5, and 1 changes its value.
  const ProcessSnapshotPtr held =
      makeSnapshot({rec(1, 0, 50), rec(3, 1), rec(4, 5, 4), rec(5, 1, 5)});
  // The held poll changes the structure, so it is kept as pending. pendingProcessCount is its 4
  // processes.
  poll(held);
  EXPECT_EQ(peer(*service).pendingSnapshot(), held);
  EXPECT_TRUE(view().treeLockState.hasPendingSnapshot);
  EXPECT_EQ(view().treeLockState.pendingProcessCount, 4);
  EXPECT_EQ(findRow(view(), 3), nullptr) << "new processes wait";
  EXPECT_EQ(findRow(view(), 6), nullptr) << "earlier ghosts are gone";
  ASSERT_NE(findRow(view(), 2), nullptr) << "a vanished process keeps its last record";
  EXPECT_EQ(findRow(view(), 2)->record->cpuUsage, 2);
  EXPECT_EQ(findRow(view(), 1)->record->cpuUsage, 50) << "shown processes take their newest record";
  // 4 now hangs under 5, which hangs under 1, so its depth is 2.
  EXPECT_EQ(findRow(view(), 4)->treeDepth, 2)
      << "a shown process takes its newest record, parent included";
  EXPECT_EQ(markerOf(5), ProcessChangeMarker::spawned);

  // A poll with the shown structure is applied at once and leaves the held snapshot in place.
  poll(makeSnapshot({rec(1, 0, 70), rec(2, 1, 2), rec(4, 5, 4), rec(5, 1, 5)}));
  // The value poll updates 1 at once, while the held snapshot and its count stay.
  EXPECT_EQ(findRow(view(), 1)->record->cpuUsage, 70);
  EXPECT_EQ(peer(*service).pendingSnapshot(), held);
  EXPECT_EQ(view().treeLockState.pendingProcessCount, 4);

  // Unfreezing applies the held snapshot, and the markers compare it with the tree shown while
  // frozen.
  service->toggleFrozen();
  EXPECT_EQ(peer(*service).pendingSnapshot(), nullptr);
  EXPECT_FALSE(view().treeLockState.frozen);
  EXPECT_FALSE(view().treeLockState.hasPendingSnapshot);
  EXPECT_EQ(service->currentSnapshot().value(), held);
  EXPECT_EQ(markerOf(3), ProcessChangeMarker::spawned);
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::terminated);
}

// A newer structural poll replaces the held one, so 3 processes are pending. On unfreeze it is
// compared with the shown {1,2,3}: 5 is spawned, and 3 is terminated.
TEST_F(ProcessServicePollingTest, UnfreezingAppliesTheNewerHeldPollAgainstTheMergedSnapshot) {
  start(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1)}));
  service->setFrozen(true);
  poll(makeSnapshot({rec(1, 0), rec(2, 1), rec(3, 1), rec(4, 1)}));
  const ProcessSnapshotPtr newer = makeSnapshot({rec(1, 0), rec(2, 1), rec(5, 1)});
  poll(newer);
  EXPECT_EQ(peer(*service).pendingSnapshot(), newer);
  EXPECT_EQ(view().treeLockState.pendingProcessCount, 3);
  service->setFrozen(false);
  EXPECT_EQ(service->currentSnapshot().value(), newer);
  EXPECT_EQ(markerOf(5), ProcessChangeMarker::spawned);
  EXPECT_EQ(markerOf(3), ProcessChangeMarker::terminated);
  EXPECT_EQ(findRow(view(), 4), nullptr) << "4 was never shown, so it is no ghost";
}

// With nothing shown there is no structure to hold, so the first poll is applied even though the
// tree is frozen.
TEST_F(ProcessServicePollingTest, FreezingAnEmptyTreeLetsTheNextPollThrough) {
  start();
  service->setFrozen(true);
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_EQ(peer(*service).pendingSnapshot(), nullptr);
  EXPECT_EQ(view().rows.size(), 1u);
}

// The stored interval is clamped to between 250 and 10000 ms for the timer period, but every fetch
// gets the stored value. The inspector timer's 2000 ms period always runs alongside, so the two
// periods are sorted before they are compared.
TEST_F(ProcessServicePollingTest, TimerClampsItsPeriodButPassesTheStoredInterval) {
  struct Case {
    std::int64_t stored;
    std::int64_t period;
  };
  for (const Case c : {Case{100, 250}, Case{20000, 10000}, Case{2000, 2000}}) {
    SCOPED_TRACE(c.stored);
    storeSetting(QStringLiteral("polling_interval_ms"), QVariant::fromValue<qlonglong>(c.stored));
    start();
    // Drops the interval recorded by start's own fetch, so only the three timer polls are counted.
    repository->fetchIntervals.clear();
    std::vector<std::int64_t> periods{c.period, 2000};
    std::sort(periods.begin(), periods.end());
    EXPECT_EQ(timers->activePeriods(), periods) << "refresh and inspector timers";
    // Three periods of manual time give exactly three polls.
    timers->advance(c.period * 3);
    settle();
    EXPECT_EQ(repository->fetchIntervals, (std::vector<std::int64_t>(3, c.stored)));
    service.reset();
  }
}

TEST_F(ProcessServicePollingTest, TickDuringAPollAndRefreshInSnapshotModeDoNothing) {
  start(makeSnapshot({rec(1, 0)}));
  const QString operation = QStringLiteral("ProcessRepository.fetchSnapshot");
  repository->holdFetches = true;
  auto running = service->refresh();
  // 2 is start's fetch plus this held refresh.
  EXPECT_EQ(tracker->operationCount(operation), 2);
  timers->advance(3000);  // three ticks find the poll running
  EXPECT_EQ(tracker->operationCount(operation), 2);
  EXPECT_EQ(repository->heldFetches.size(), 1u);
  // The held poll adds 2, which is marked spawned compared with the shown {1}.
  repository->completeFetch(makeSnapshot({rec(1, 0), rec(2, 1)}));
  ASSERT_TRUE(waitFor(running));
  EXPECT_FALSE(peer(*service).isRefreshing());
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::spawned);

  repository->holdFetches = false;
  const QString saved = await(snapshots->saveSnapshot(makeSnapshot({rec(7, 0)})));
  await(service->loadSnapshot(saved));
  const std::int64_t before = tracker->operationCount(operation);
  // In snapshot mode a refresh fetches nothing, and both timers are stopped.
  await(service->refresh());
  timers->advance(20'000);
  EXPECT_EQ(tracker->operationCount(operation), before);
  EXPECT_EQ(timers->activeCount(), 0) << "both timers stop in snapshot mode";
}

// The held poll finishes only after the snapshot load, so its result is dropped. The loaded
// snapshot stays shown, and the refreshing flag is still cleared.
TEST_F(ProcessServicePollingTest, PollThatReturnsAfterALoadIsDropped) {
  start(makeSnapshot({rec(1, 0)}));
  const QString saved = await(snapshots->saveSnapshot(makeSnapshot({rec(7, 0)})));
  repository->holdFetches = true;
  auto running = service->refresh();
  await(service->loadSnapshot(saved));
  const ProcessSnapshotPtr loaded = service->currentSnapshot().value();
  repository->completeFetch(makeSnapshot({rec(1, 0), rec(2, 1)}));
  ASSERT_TRUE(waitFor(running));
  settle();
  EXPECT_EQ(service->currentSnapshot().value(), loaded);
  EXPECT_EQ(service->loadedSnapshotPath().value(), saved);
  EXPECT_FALSE(peer(*service).isRefreshing());
  EXPECT_EQ(findRow(view(), 2), nullptr);
  EXPECT_NE(findRow(view(), 7), nullptr);
}

TEST_F(ProcessServicePollingTest, FailingRepositoryCallNeverLeavesTheTimer) {
  LogCapture log(QStringLiteral("ProcessService"));
  start(makeSnapshot({rec(1, 0)}));
  // Two failing fetches, then a good one, one per tick over 3000 ms. The recovered poll follows an
  // error, so it marks nothing, and the error text is gone.
  repository->queuedSnapshots = {nullptr, nullptr, makeSnapshot({rec(1, 0)})};
  timers->advance(3000);
  settle();
  EXPECT_EQ(log.count(LogLevel::warning, QStringLiteral("Failed to refresh process snapshot.")), 2);
  EXPECT_FALSE(peer(*service).isRefreshing());
  EXPECT_EQ(markerOf(1), ProcessChangeMarker::none);
  EXPECT_FALSE(service->currentSnapshot().value()->error.has_value());
}

// A load of thousands of processes that ends: the survivors' histories go on unbroken and the
// room the others' histories took is given back.
TEST_F(ProcessServicePollingTest, LargeLoadThatEndsGivesItsHistoryRoomBackAndKeepsTheRest) {
  // Pid 1 with cpu, plus `extra` children numbered from pid 100, whose cpu is cpu + i % 7.
  const auto load = [](int extra, double cpu) {
    std::vector<ProcessRecordPtr> records{rec(1, 0, cpu)};
    for (int i = 0; i < extra; ++i) {
      records.push_back(rec(100 + i, 1, cpu + i % 7));
    }
    return makeSnapshot(std::move(records));
  };
  start(load(3000, 1.0));
  poll(load(3000, 2.0));
  const ProcessTreePipeline& pipeline = peer(*service).pipeline();
  const std::size_t loadedBytes = pipeline.historyBytes();
  // 3001 histories: pid 1 plus the 3000 children.
  EXPECT_EQ(pipeline.historyCount(), 3001u);
  poll(load(0, 3.0));  // The 3,000 are ghost rows for this poll.
  poll(load(0, 4.0));
  // The ghost poll still kept the 3000 histories. The following poll drops them, leaving only pid
  // 1.
  EXPECT_EQ(pipeline.historyCount(), 1u);
  EXPECT_EQ(pipeline.history(HistoryKind::cpu, ProcessIdentity{1, 1001}),
            (QList<double>{1.0, 2.0, 3.0, 4.0}));
  // The remaining histories must take less than 1% of the bytes the full load took.
  EXPECT_LT(pipeline.historyBytes(), loadedBytes / 100);
  poll(load(2, 5.0));  // New processes after the shrink take fresh histories.
  // Pid 101 is i = 1, so its first sample is 5.0 + 1 = 6.0, in a fresh history.
  EXPECT_EQ(pipeline.history(HistoryKind::cpu, ProcessIdentity{101, 1101}), QList<double>{6.0});
  EXPECT_EQ(pipeline.history(HistoryKind::cpu, ProcessIdentity{1, 1001}),
            (QList<double>{1.0, 2.0, 3.0, 4.0, 5.0}));
}

}  // namespace
}  // namespace kestrune::app
