/*
 * Tests of the process service's tree as the view and the pipeline show it. They cover sibling
 * order per column and direction, a total order over NaN and signed zeros, pids reused beside
 * their ghosts, parent cycles, a 50000-deep chain, repeated identities, selection when no live row
 * is visible, the order lock, and parent changes. Each test feeds snapshots through the fixture's
 * start and poll. It then reads the published view, and through the test peer the pipeline's
 * parents, markers, metrics and history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

class ProcessServiceTreeTest : public ProcessServiceFixture {};

// Rows at the given depth, in view order; with one root, depth 1 is that root's sibling list as
// sorted.
std::vector<std::int64_t> childPids(const ProcessTreeView& view, std::int64_t depth = 1) {
  std::vector<std::int64_t> pids;
  for (const ProcessTreeRow& row : view.rows) {
    if (row.treeDepth == depth) pids.push_back(row.identity.pid);
  }
  return pids;
}

TEST_F(ProcessServiceTreeTest, SortOrdersSiblingsWithPidAsTheTieBreak) {
  // The children of 1 are 5, 3, 9 and 2, with cpu 1.0, 2.0, 1.0 and 1.0, so only 3 differs and the
  // other three tie on cpu.
  start(makeSnapshot({rec(1, 0), rec(5, 1, 1.0), rec(3, 1, 2.0), rec(9, 1, 1.0), rec(2, 1, 1.0)}));
  struct Step {
    ProcessSortColumn column;
    ProcessSortDirection direction;
    std::vector<std::int64_t> order;
  };
  // Each step runs on the state the one before left. sortBy on the shown column flips its
  // direction, and a new column starts in the direction its row expects. For cpu descending, 3
  // (2.0) leads and the tied 2, 5, 9 follow by pid; for cpu ascending the same ties stay in
  // ascending pid, ahead of 3.
  const Step steps[] = {
      {ProcessSortColumn::tree, ProcessSortDirection::ascending, {2, 3, 5, 9}},
      {ProcessSortColumn::tree, ProcessSortDirection::descending, {9, 5, 3, 2}},
      {ProcessSortColumn::cpu, ProcessSortDirection::descending, {3, 2, 5, 9}},
      {ProcessSortColumn::cpu, ProcessSortDirection::ascending, {2, 5, 9, 3}},
      {ProcessSortColumn::name, ProcessSortDirection::ascending, {2, 3, 5, 9}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(
        (valueName(step.column) + QLatin1Char(' ') + valueName(step.direction)).toStdString());
    service->sortBy(step.column);
    settle();
    EXPECT_EQ(view().sortColumn, step.column);
    EXPECT_EQ(view().sortDirection, step.direction);
    EXPECT_EQ(childPids(view()), step.order);
    // The chosen column is also written to the settings service, so the sort survives into stored
    // settings.
    EXPECT_EQ(settings->settings().value()->processSortColumn, step.column) << "stored";
  }
}

TEST_F(ProcessServiceTreeTest, ThousandSiblingsWithNaNAndSignedZerosSortTotally) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<ProcessRecordPtr> records{rec(1, 0)};
  // A fixed seed draws the same mix of values on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const double values[] = {kNaN, -0.0, 0.0, 1.0, -1.0, 0.5, 100.0};
  for (std::int64_t pid = 2; pid < 1002; ++pid) {
    records.push_back(rec(pid, 1, values[random() % std::size(values)]));
  }
  start(makeSnapshot(records));
  // A rank that orders the values as the sibling order must: numbers, -0.0 before 0.0, NaN last.
  auto rank = [](double value) {
    if (std::isnan(value)) return 1e9;
    // Ranks: NaN maps to 1e9, above the largest value 100; -0.0 maps to -1e-9 and 0.0 to 1e-9,
    // both between -1.0 and 0.5. The two zeros therefore never count as a tie.
    if (value == 0.0) return std::signbit(value) ? -1e-9 : 1e-9;
    return value;
  };
  // The first sortBy on cpu must give descending and the second must flip it to ascending; the
  // loop order depends on that.
  for (const bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    service->sortBy(ProcessSortColumn::cpu);
    ASSERT_EQ(view().sortDirection,
              descending ? ProcessSortDirection::descending : ProcessSortDirection::ascending);
    ASSERT_EQ(view().rows.size(), 1001u);
    // i starts at 2, so the first pair compared is rows[1] and rows[2]. This skips the root at
    // rows[0]; the other 1000 rows are its children.
    for (std::size_t i = 2; i < view().rows.size(); ++i) {
      const ProcessTreeRow& a = view().rows[i - 1];
      const ProcessTreeRow& b = view().rows[i];
      const double left = rank(a.record->cpuUsage);
      const double right = rank(b.record->cpuUsage);
      // Equal ranks must break by ascending pid in both directions; different ranks must follow
      // the direction.
      if (left == right) {
        ASSERT_LT(a.identity.pid, b.identity.pid) << "ties by ascending pid at " << i;
      } else {
        ASSERT_EQ(descending, left > right) << "at " << i;
      }
    }
  }
}

TEST_F(ProcessServiceTreeTest, ChildrenOfAReusedPidHangUnderTheLiveProcess) {
  start(makeSnapshot({rec(1, 0), rec(10, 1)}));
  RecordFields fields;
  fields.pid = 10;
  fields.ppid = 1;
  // 5000 is not the default 1010 for pid 10, so this record is a new process with the same pid.
  fields.startTimeUnixMs = 5000;
  ProcessRecordPtr reused = makeRecord(fields);
  poll(makeSnapshot({rec(1, 0), reused, rec(11, 10)}));
  expandAll();
  const ProcessIdentity live{10, 5000};
  // 11 names ppid 10, and it must attach to the live process 10 started at 5000, not to the
  // earlier 10, which is now a terminated ghost.
  EXPECT_EQ(peer(*service).pipeline().parentOf(idOf(11)), live);
  EXPECT_EQ(peer(*service).pipeline().markerOf(idOf(10)), ProcessChangeMarker::terminated);
  EXPECT_EQ(peer(*service).pipeline().markerOf(live), ProcessChangeMarker::spawned);
  std::vector<ProcessIdentity> order;
  for (const ProcessTreeRow& row : view().rows) order.push_back(row.identity);
  const auto liveAt = std::find(order.begin(), order.end(), live);
  ASSERT_NE(liveAt, order.end());
  // This makes sure liveAt + 1 is a row before it is dereferenced below.
  ASSERT_NE(liveAt + 1, order.end());
  EXPECT_EQ(*(liveAt + 1), idOf(11));
}

TEST_F(ProcessServiceTreeTest, CycleIsHiddenAndShownOnceUnderFocusWithAFilter) {
  // 20 and 21 are each other's parents, so neither reaches a root and, unfocused, only 1 is shown.
  start(makeSnapshot({rec(1, 0), rec(20, 21, 1.0, QStringLiteral("loop-a")),
                      rec(21, 20, 2.0, QStringLiteral("loop-b"))}));
  expandAll();
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1}));
  // The pipeline still knows the pair as one subtree of two members.
  EXPECT_EQ(peer(*service).pipeline().subtreeIdentities(idOf(20)).size(), 2u);

  service->setFilter(QStringLiteral("loop"));
  service->focusSubtree(idOf(20));
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{20, 21}));
  EXPECT_EQ(findRow(view(), 21)->treeDepth, 1);
  EXPECT_EQ(view().focusRootName, QStringLiteral("loop-a"));
  // The sums count each member once: the one already on the path counts as zero.
  EXPECT_EQ(findRow(view(), 20)->treeCpuUsage + findRow(view(), 21)->treeCpuUsage, 3.0 + 2.0);
  service->focusSubtree(idOf(21));  // inside the focused subtree: pushes 20
  EXPECT_EQ(view().focusStack, (QList<ProcessIdentity>{idOf(20)}));
  service->setTreeSearch(QStringLiteral("loop"));
  // Both loop-a and loop-b contain "loop".
  EXPECT_EQ(view().treeSearchMatchCount, 2);
}

TEST_F(ProcessServiceTreeTest, ChainOf50000IsBuiltWithoutRecursion) {
  std::vector<ProcessRecordPtr> records;
  constexpr std::int64_t kDepth = 50'000;
  records.reserve(kDepth);
  // Each pid's parent is the one before it, so pid 1 is the only root of one chain 50000 deep.
  for (std::int64_t pid = 1; pid <= kDepth; ++pid) records.push_back(rec(pid, pid - 1, 1.0));
  start(makeSnapshot(records));
  // A filter that matches only the deepest process shows its whole ancestor path: every row, with
  // the last at depth 49999.
  service->setFilter(QStringLiteral("proc50000"));
  ASSERT_EQ(view().rows.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(view().rows.back().treeDepth, kDepth - 1);
  EXPECT_EQ(view().rows.front().descendantCount, kDepth - 1);
  // Each process has cpu 1.0, so the root's sum is 50000.
  EXPECT_EQ(view().rows.front().treeCpuUsage, static_cast<double>(kDepth));
  service->setFilter(QString());
  service->selectProcess(idOf(1));
  service->expandSelectedSubtree();
  EXPECT_EQ(view().rows.size(), static_cast<std::size_t>(kDepth));
  service->setTreeSearch(QStringLiteral("proc49999"));
  EXPECT_EQ(view().selectedIdentity, idOf(49999));
}

TEST_F(ProcessServiceTreeTest, RepeatedIdentityKeepsOneRowAndOneSample) {
  ProcessRecordPtr first = rec(2, 1, 1.0);
  ProcessRecordPtr later = rec(2, 1, 9.0);
  // Pid 2 is given twice with the same default start, so both records are one identity; the later
  // record, with cpu 9.0, is the one the row keeps.
  start(makeSnapshot({rec(1, 0), first, rec(3, 1, 2.0), later}));
  EXPECT_EQ(childPids(view()), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(findRow(view(), 2)->record, later);
  // One history sample is recorded per identity per build, not one per record.
  EXPECT_EQ(peer(*service).pipeline().history(HistoryKind::cpu, idOf(2)).size(), 1);
  service->setFilter(QStringLiteral("proc"));  // a command publish must not rebuild or record
  EXPECT_EQ(peer(*service).pipeline().history(HistoryKind::cpu, idOf(2)).size(), 1);
  poll(makeSnapshot({rec(1, 0), first, rec(3, 1, 2.0), later}));
  EXPECT_EQ(peer(*service).pipeline().history(HistoryKind::cpu, idOf(2)),
            (QList<double>{9.0, 9.0}));
  EXPECT_EQ(markerOf(2), ProcessChangeMarker::none);
}

TEST_F(ProcessServiceTreeTest, SelectionIsNoneWithoutAVisibleLiveRow) {
  start(makeSnapshot({rec(1, 0), rec(2, 0)}));
  service->setFilter(QStringLiteral("nothing matches this"));
  EXPECT_TRUE(view().rows.empty());
  EXPECT_FALSE(view().selectedIdentity.has_value());
  EXPECT_FALSE(service->selectedIdentity().value().has_value());
  EXPECT_EQ(service->inspectorView().value(), ProcessInspectorView::empty());

  service->setFilter(QString());
  EXPECT_EQ(view().selectedIdentity, idOf(1));
  repository->queuedSnapshots.push_back(nullptr);
  await(service->refresh());
  settle();
  service->setFilter(QStringLiteral("proc2"));  // only the ghost of 2 is shown; 1 is hidden
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{2}));
  // The only visible row is a ghost, so nothing is selected.
  EXPECT_FALSE(view().selectedIdentity.has_value());
}

TEST_F(ProcessServiceTreeTest, OrderLockKeepsRowsStillAndPlacesNewcomersLast) {
  // Children sort by cpu descending: 2 (3.0), 3 (2.0), 4 (1.0).
  start(makeSnapshot({rec(1, 0), rec(2, 1, 3.0), rec(3, 1, 2.0), rec(4, 1, 1.0)}));
  ASSERT_EQ(childPids(view()), (std::vector<std::int64_t>{2, 3, 4}));
  service->setTreeHovering(true);
  EXPECT_TRUE(view().treeLockState.interactionLocked) << "the lock's own publish keeps the order";
  poll(makeSnapshot({rec(1, 0), rec(2, 1, 3.0), rec(3, 1, 2.0), rec(4, 1, 10.0), rec(6, 1, 0.5),
                     rec(5, 1, 5.0)}));
  // While the lock holds, the rows already present keep their places even though 4 rose to 10.0.
  // The newcomers go last and are ordered among themselves by the sort: 5 (5.0) before 6 (0.5),
  // whatever order the snapshot gives them.
  EXPECT_EQ(childPids(view()), (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
  EXPECT_TRUE(view().treeLockState.interactionLocked);
  EXPECT_EQ(findRow(view(), 4)->record->cpuUsage, 10.0) << "values still update";

  service->setFilter(QStringLiteral("proc"));  // commands that ignore the lock re-sort
  // Cpu descending: 4 (10), 5 (5), 2 (3), 3 (2), 6 (0.5).
  EXPECT_EQ(childPids(view()), (std::vector<std::int64_t>{4, 5, 2, 3, 6}));
  service->setFilter(QString());
  poll(makeSnapshot({rec(1, 0), rec(2, 1, 30.0), rec(3, 1, 2.0), rec(4, 1, 10.0), rec(6, 1, 0.5),
                     rec(5, 1, 5.0)}));
  // The lock is still held, so 2, now at 30.0, stays where the re-sort put it.
  EXPECT_EQ(childPids(view()), (std::vector<std::int64_t>{4, 5, 2, 3, 6}));

  service->setTreeHovering(false);
  // The release waits on the manual timer after hovering ends. Advancing it 150 ms and settling
  // lets the release run.
  timers->advance(150);
  settle();
  EXPECT_FALSE(peer(*service).orderLock().locked().value());
  // At release the rows re-sort by cpu descending: 2 (30), 4 (10), 5 (5), 3 (2), 6 (0.5).
  EXPECT_EQ(childPids(view()), (std::vector<std::int64_t>{2, 4, 5, 3, 6}))
      << "re-sorted at release";
  EXPECT_FALSE(view().treeLockState.interactionLocked);
}

// The same processes in the same order poll after poll, and only a parent changes: the tree
// follows it at that poll, and goes back with it.
TEST_F(ProcessServiceTreeTest, AParentChangedAloneMovesTheProcessAtTheNextPoll) {
  const auto poll4Under = [](std::int64_t parent) {
    // Processes 1 to 4 have cpu 1 to 4, and only 4's parent changes between polls.
    return makeSnapshot({rec(1, 0, 1.0), rec(2, 1, 2.0), rec(3, 1, 3.0), rec(4, parent, 4.0)});
  };
  start(poll4Under(2));
  expandAll();
  const struct {
    const char* what;
    std::int64_t parent;
    std::vector<std::int64_t> rows;
    std::optional<std::int64_t> parentPid;
    double firstRootCpu;
  } polls[] = {
      {"moves to a sibling of its parent", 3, {1, 3, 4, 2}, 3, 10.0},
      {"stays", 3, {1, 3, 4, 2}, 3, 10.0},
      {"goes back", 2, {1, 2, 4, 3}, 2, 10.0},
      {"becomes a root of its own", 4, {1, 3, 2, 4}, std::nullopt, 6.0},
      {"comes back under the first", 1, {1, 4, 3, 2}, 1, 10.0},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.what);
    poll(poll4Under(p.parent));
    expandAll();
    EXPECT_EQ(rowPids(view()), p.rows);
    const auto parent = peer(*service).pipeline().parentOf(idOf(4));
    // A root has no parent, so it compares as nullopt.
    EXPECT_EQ(parent ? std::optional<std::int64_t>(parent->pid) : std::nullopt, p.parentPid);
    EXPECT_EQ(findRow(view(), 1)->treeCpuUsage, p.firstRootCpu);
  }
}

TEST_F(ProcessServiceTreeTest, GhostChildCountsInItsParentsSumsForOnePoll) {
  start(makeSnapshot({rec(1, 0, 1.0), rec(2, 1, 4.0)}));
  // The core reports 1 as a leaf once 2 is gone; the app's tree still holds the ghost.
  poll(makeSnapshot({rec(1, 0, 1.0)}));
  // For this poll the ghost of 2 still counts: 1.0 + 4.0 = 5.0, and one descendant.
  EXPECT_EQ(findRow(view(), 1)->treeCpuUsage, 5.0);
  EXPECT_EQ(findRow(view(), 1)->descendantCount, 1);
  poll(makeSnapshot({rec(1, 0, 1.0)}));
  // At the next poll the ghost is gone, so 1's sums drop to its own 1.0 and no descendants.
  EXPECT_EQ(findRow(view(), 1)->treeCpuUsage, 1.0);
  EXPECT_EQ(findRow(view(), 1)->descendantCount, 0);
}

// A pid taken again at every poll by a new process under the same parent. From the second reuse
// on, the new process and the ghost of the one before stand where the two of the poll before
// stood, with the same pids, parents and ghost state, so the tree keeps the links it had: they
// must be those a fresh build finds.
TEST_F(ProcessServiceTreeTest, APidTakenAgainBesideItsGhostKeepsTheLinksAFreshBuildGives) {
  // Each snapshot has 1 as root, 2 (started at the given time) under 1 with 3 and then 4 below it,
  // and 5 under 1. Only 2's start time changes between polls.
  const auto pollWithTwoStartedAt = [](std::int64_t started) {
    RecordFields two;
    two.pid = 2;
    two.ppid = 1;
    two.cpu = 2.0;
    two.startTimeUnixMs = started;
    return makeSnapshot(
        {rec(1, 0, 1.0), makeRecord(two), rec(3, 2, 3.0), rec(4, 3, 4.0), rec(5, 1, 5.0)});
  };
  start(pollWithTwoStartedAt(5000));
  poll(pollWithTwoStartedAt(6000));
  poll(pollWithTwoStartedAt(7000));
  // Every name holds "proc": every process is shown and every row is open.
  service->setFilter(QStringLiteral("proc"));
  const ProcessIdentity live{2, 7000};
  const ProcessIdentity ghost{2, 6000};
  const auto rowIdentities = [](const std::vector<ProcessTreeRow>& rows) {
    std::vector<std::pair<ProcessIdentity, std::int64_t>> identities;
    for (const ProcessTreeRow& row : rows) identities.emplace_back(row.identity, row.treeDepth);
    return identities;
  };
  const std::vector<std::pair<ProcessIdentity, std::int64_t>> expected = {
      {idOf(1), 0}, {live, 1}, {idOf(3), 2}, {idOf(4), 3}, {idOf(5), 1}, {ghost, 1}};
  EXPECT_EQ(rowIdentities(view().rows), expected);
  const ProcessTreePipeline& kept = peer(*service).pipeline();
  EXPECT_EQ(kept.markerOf(ghost), ProcessChangeMarker::terminated);
  EXPECT_EQ(kept.parentOf(idOf(3)), live) << "children hang under the live process";
  EXPECT_EQ(kept.parentOf(ghost), idOf(1));
  ASSERT_TRUE(kept.metricsOf(live).has_value());
  EXPECT_EQ(kept.metricsOf(live)->descendantCount, 2);
  // The live 2 sums 2 + 3 + 4 = 9 over its two descendants, 3 and 4.
  EXPECT_EQ(kept.metricsOf(live)->cpuUsage, 9.0);

  // A new pipeline gets the kept one's sort, markers and records and is built from scratch, so its
  // parents and sums are what a fresh build finds.
  ProcessTreePipeline fresh;
  fresh.setSort(kept.sortColumn(), kept.sortDirection());
  fresh.setChangeMarkers(kept.changeMarkers());
  fresh.setDisplayRecords(kept.displayRecords());
  fresh.rebuildCaches(false);
  for (const ProcessRecordPtr& record : kept.displayRecords()) {
    const ProcessIdentity identity = record->identity();
    SCOPED_TRACE(std::to_string(identity.pid) + " started at " +
                 std::to_string(identity.startTimeUnixMs));
    EXPECT_EQ(kept.parentOf(identity), fresh.parentOf(identity));
    const std::optional<TreeMetrics> keptSums = kept.metricsOf(identity);
    const std::optional<TreeMetrics> freshSums = fresh.metricsOf(identity);
    ASSERT_TRUE(keptSums && freshSums);
    EXPECT_EQ(keptSums->descendantCount, freshSums->descendantCount);
    EXPECT_EQ(keptSums->cpuUsage, freshSums->cpuUsage);
  }
  // The filter "proc" matches every default name and the tree search is empty, as in the service's
  // view, so the fresh rows must equal the expected ones.
  const ProcessSearchMatcher everything(ProcessSearchOptions{}, QStringLiteral("proc"));
  const ProcessSearchMatcher noSearch(ProcessSearchOptions{}, QString());
  RowBuildRequest request;
  request.filter = &everything;
  request.treeSearch = &noSearch;
  request.selected = view().selectedIdentity;
  EXPECT_EQ(rowIdentities(fresh.buildRows(request).rows), expected);
}

}  // namespace
}  // namespace kestrune::app
