#include "app/services/process_history_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/services/process_search_cache.h"
#include "app/services/process_search_matcher.h"
#include "app/services/process_tree_pipeline.h"

namespace kestrune::app {
namespace {

// The CPU share of process `pid`, its own: a history read from another process's slot shows.
// It stays the same from poll to poll, so the histories take no rings and their slots are what
// the store holds.
double cpuOf(int pid) {
  return static_cast<double>(pid) / 100.0;
}

// The records of the processes whose pids `pids` lists, all below one root.
std::vector<ProcessRecordPtr> pollOf(const std::vector<int>& pids) {
  std::vector<ProcessRecordPtr> records;
  records.reserve(pids.size());
  for (const int pid : pids) {
    auto record = std::make_shared<ProcessRecord>();
    record->pid = pid;
    record->ppid = pid == 1 ? 0 : 1;
    record->startTimeUnixMs = 1'700'000'000'000 + pid;
    record->name = QStringLiteral("worker");
    record->cpuUsage = cpuOf(pid);
    record->rssBytes = 4096 * pid;
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<int> pidsUpTo(int count) {
  std::vector<int> pids;
  for (int pid = 1; pid <= count; ++pid) pids.push_back(pid);
  return pids;
}

void runPolls(ProcessTreePipeline& pipeline, const std::vector<int>& pids, int polls) {
  for (int poll = 0; poll < polls; ++poll) {
    pipeline.setDisplayRecords(pollOf(pids));
    pipeline.rebuildCaches(true);
  }
}

// When many of the processes held end, the histories of the ended ones give their room back
// (the store ends up the size of one that only ever held the survivors), while every survivor
// keeps its own samples wherever its slot moved, and processes that come later get their own.
TEST(ProcessHistoryStoreTest, ALoadThatEndsGivesItsRoomBackAndSurvivorsKeepTheirSamples) {
  struct Case {
    const char* name;
    int peak;
    bool (*stays)(int pid);  // pid 1, the root, always stays
  };
  const Case cases[] = {
      {"a load of thousands ends, one in eight stays", 9000, [](int pid) { return pid % 8 == 1; }},
      {"half of the processes end", 8000, [](int pid) { return pid % 2 == 1; }},
      {"a third of the processes end", 6000, [](int pid) { return pid % 3 != 0; }},
  };
  constexpr int kLoadPolls = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> survivors;
    for (int pid = 1; pid <= c.peak; ++pid) {
      if (c.stays(pid)) survivors.push_back(pid);
    }

    ProcessTreePipeline loaded;
    runPolls(loaded, pidsUpTo(c.peak), kLoadPolls);
    runPolls(loaded, survivors, 1);
    ASSERT_EQ(loaded.historyCount(), survivors.size());

    // A store that held the survivors alone, through as many polls.
    ProcessTreePipeline alone;
    runPolls(alone, survivors, kLoadPolls + 1);
    EXPECT_LE(loaded.historyBytes(), alone.historyBytes() + alone.historyBytes() / 8);

    for (const int pid : {survivors.front(), survivors[survivors.size() / 2], survivors.back()}) {
      const ProcessIdentity identity{pid, 1'700'000'000'000 + pid};
      EXPECT_EQ(loaded.history(HistoryKind::cpu, identity),
                QList<double>(kLoadPolls + 1, cpuOf(pid)))
          << "pid " << pid;
    }

    std::vector<int> grown = survivors;
    for (int pid = c.peak + 1; pid <= c.peak + 500; ++pid) grown.push_back(pid);
    runPolls(loaded, grown, 1);
    EXPECT_EQ(loaded.historyCount(), grown.size());
    const int newcomer = c.peak + 1;
    EXPECT_EQ(
        loaded.history(HistoryKind::cpu, ProcessIdentity{newcomer, 1'700'000'000'000 + newcomer}),
        QList<double>{cpuOf(newcomer)});
    EXPECT_EQ(
        loaded.history(HistoryKind::cpu,
                       ProcessIdentity{survivors.back(), 1'700'000'000'000 + survivors.back()}),
        QList<double>(kLoadPolls + 2, cpuOf(survivors.back())));
  }
}

// A process that ended is found by no lookup once a later process took the slot its histories
// had, and that process is found as itself.
TEST(ProcessHistoryStoreTest, AnEndedProcessIsNotFoundThroughTheSlotALaterProcessTook) {
  ProcessTreePipeline pipeline;
  runPolls(pipeline, {1, 2, 3}, 2);
  runPolls(pipeline, {1, 3}, 1);     // 2 ends: its slot is given back
  runPolls(pipeline, {1, 3, 4}, 1);  // 4 comes and takes it
  const ProcessIdentity ended{2, 1'700'000'000'002};
  const ProcessIdentity later{4, 1'700'000'000'004};
  EXPECT_FALSE(pipeline.hasRecord(ended));
  EXPECT_EQ(pipeline.recordOf(ended), nullptr);
  EXPECT_EQ(pipeline.parentOf(ended), std::nullopt);
  EXPECT_TRUE(pipeline.history(HistoryKind::cpu, ended).isEmpty());
  ASSERT_NE(pipeline.recordOf(later), nullptr);
  EXPECT_EQ(pipeline.recordOf(later)->pid, 4);
  EXPECT_EQ(pipeline.history(HistoryKind::cpu, later), QList<double>{cpuOf(4)});
  EXPECT_EQ(pipeline.history(HistoryKind::cpu, ProcessIdentity{3, 1'700'000'000'003}),
            QList<double>(4, cpuOf(3)));
}

// The changes a poll brings, as the caches tell them, are those the plain comparison of the two
// snapshots gives: through new and vanished processes, a process back while its ghost is held, a
// repeated identity, a missing record, a reused pid and an empty poll.
TEST(ProcessHistoryStoreTest, ChangesTheCachesTellAreThoseOfThePlainComparison) {
  const auto snapshotOf = [](const std::vector<std::pair<int, std::int64_t>>& processes) {
    auto snapshot = std::make_shared<ProcessSnapshot>();
    for (const auto& [pid, start] : processes) {
      if (pid == 0) {
        snapshot->processes.push_back(nullptr);
        continue;
      }
      auto record = std::make_shared<ProcessRecord>();
      record->pid = pid;
      record->ppid = pid == 1 ? 0 : 1;
      record->startTimeUnixMs = start;
      snapshot->processes.push_back(std::move(record));
    }
    return snapshot;
  };
  const std::vector<std::pair<const char*, ProcessSnapshotPtr>> polls = {
      {"first poll", snapshotOf({{1, 10}, {2, 20}, {3, 30}})},
      {"3 ends, 4 comes", snapshotOf({{1, 10}, {2, 20}, {4, 40}})},
      {"3 is back while its ghost is held", snapshotOf({{1, 10}, {2, 20}, {3, 30}, {4, 40}})},
      {"2 twice, a missing record, 5 comes",
       snapshotOf({{1, 10}, {2, 20}, {2, 20}, {0, 0}, {5, 50}})},
      {"2 ends after it was listed twice, 5 stays", snapshotOf({{1, 10}, {5, 50}})},
      {"pid 2 reused", snapshotOf({{1, 10}, {2, 21}})},
      {"nothing", snapshotOf({})},
      {"after nothing", snapshotOf({{1, 10}})},
  };
  ProcessTreePipeline pipeline;
  ProcessSnapshotPtr shown = ProcessSnapshot::empty();
  for (const auto& [name, next] : polls) {
    SCOPED_TRACE(name);
    SnapshotChanges expected = changesBetween(*shown, *next, [&](const ProcessIdentity& identity) {
      return pipeline.holdsLive(identity);
    });
    SnapshotChanges told = pipeline.changesTo(*shown, *next);
    EXPECT_EQ(told.markers, expected.markers);
    EXPECT_EQ(told.display, expected.display);
    pipeline.setChangeMarkers(std::move(expected.markers));
    pipeline.setDisplayRecords(std::move(expected.display));
    pipeline.rebuildCaches(true);
    shown = next;
  }
}

// The subtree-CPU list a shown row carries: an idle process's (sixty equal samples, then the same
// again) stays one shared list from poll to poll; a sample that differs is in the row at the next
// poll, for the process that changed and not for the one beside it.
TEST(ProcessHistoryStoreTest, AnIdleRowKeepsItsListAndAChangedSampleReachesTheNextRows) {
  ProcessTreePipeline pipeline;
  const std::vector<int> pids = {1, 2, 3};
  const QSet<ProcessIdentity> expanded = {ProcessIdentity{1, 1'700'000'000'000 + 1}};
  const ProcessSearchMatcher none(ProcessSearchOptions{}, QString());
  const auto listOf = [&](int pid) {
    RowBuildRequest request;
    request.filter = &none;
    request.treeSearch = &none;
    request.expanded = &expanded;
    const RowBuild build = pipeline.buildRows(request);
    for (const ProcessTreeRow& row : build.rows) {
      if (row.identity.pid == pid) return row.history(HistoryKind::treeCpu);
    }
    ADD_FAILURE() << "no row for pid " << pid;
    return QList<double>();
  };
  const auto poll = [&](double cpuOfTwo) {
    std::vector<ProcessRecordPtr> records = pollOf(pids);
    auto two = std::make_shared<ProcessRecord>(*records[1]);
    two->cpuUsage = cpuOfTwo;
    two->treeCpuUsage = cpuOfTwo;
    records[1] = std::move(two);
    pipeline.setDisplayRecords(std::move(records));
    pipeline.rebuildCaches(true);
  };
  for (int i = 0; i < MetricHistory::kCapacity; ++i) poll(0.5);
  (void)listOf(2);
  poll(0.5);
  const QList<double> idle = listOf(2);
  EXPECT_EQ(idle, QList<double>(MetricHistory::kCapacity, 0.5));
  poll(0.5);
  const QList<double> again = listOf(2);
  EXPECT_EQ(again, idle);
  EXPECT_EQ(again.constData(), idle.constData()) << "an idle row's list is built again";

  const QList<double> besideBefore = listOf(3);
  poll(7.0);
  QList<double> expected(MetricHistory::kCapacity - 1, 0.5);
  expected.append(7.0);
  EXPECT_EQ(listOf(2), expected);
  EXPECT_EQ(listOf(3), besideBefore);
  poll(0.5);
  expected.removeFirst();
  expected.append(0.5);
  EXPECT_EQ(listOf(2), expected);
}

// The filter tests the texts of the record shown now: a process whose new record carries another
// name is found by that name at the next build and no longer by the old one, while the process
// beside it, whose record object stayed, goes on matching.
TEST(ProcessHistoryStoreTest, SearchTextsFollowANewRecordsTexts) {
  ProcessTreePipeline pipeline;
  const ProcessSearchMatcher none(ProcessSearchOptions{}, QString());
  const QSet<ProcessIdentity> expanded = {ProcessIdentity{1, 1'700'000'000'000 + 1}};
  const auto shown = [&](const QString& filter) {
    const ProcessSearchMatcher matcher(ProcessSearchOptions{}, filter);
    RowBuildRequest request;
    request.filter = &matcher;
    request.treeSearch = &none;
    request.expanded = &expanded;
    std::vector<int> pids;
    for (const ProcessTreeRow& row : pipeline.buildRows(request).rows) {
      pids.push_back(static_cast<int>(row.identity.pid));
    }
    return pids;
  };
  std::vector<ProcessRecordPtr> records = pollOf({1, 2, 3});
  const auto rename = [&](std::size_t at, const QString& name) {
    auto renamed = std::make_shared<ProcessRecord>(*records[at]);
    renamed->name = name;
    records[at] = std::move(renamed);
  };
  const auto poll = [&] {
    pipeline.setDisplayRecords(records);
    pipeline.rebuildCaches(true);
  };
  rename(1, QStringLiteral("alpha"));
  rename(2, QStringLiteral("beta"));
  poll();
  EXPECT_EQ(shown(QStringLiteral("alpha")), (std::vector<int>{1, 2}));
  EXPECT_EQ(shown(QStringLiteral("beta")), (std::vector<int>{1, 3}));

  rename(1, QStringLiteral("omega"));
  poll();
  EXPECT_EQ(shown(QStringLiteral("alpha")), std::vector<int>{}) << "the old name still matched";
  EXPECT_EQ(shown(QStringLiteral("omega")), (std::vector<int>{1, 2}));
  EXPECT_EQ(shown(QStringLiteral("beta")), (std::vector<int>{1, 3}));

  poll();
  EXPECT_EQ(shown(QStringLiteral("omega")), (std::vector<int>{1, 2}));
  EXPECT_EQ(shown(QStringLiteral("alpha")), std::vector<int>{});
}

// One block of memory that an allocation takes whenever it is free: a record made after the one in
// it was freed lands at that record's address.
struct ReusedBlock {
  alignas(std::max_align_t) std::byte bytes[1024];
  bool taken = false;
};

ReusedBlock& reusedBlock() {
  static ReusedBlock block;
  return block;
}

template <class T>
struct ReusingAllocator {
  using value_type = T;
  ReusingAllocator() = default;
  template <class U>
  ReusingAllocator(const ReusingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    ReusedBlock& block = reusedBlock();
    if (!block.taken && count * sizeof(T) <= sizeof(block.bytes)) {
      block.taken = true;
      return reinterpret_cast<T*>(block.bytes);
    }
    return std::allocator<T>().allocate(count);
  }
  void deallocate(T* at, std::size_t count) {
    if (reinterpret_cast<std::byte*>(at) == reusedBlock().bytes) {
      reusedBlock().taken = false;
      return;
    }
    std::allocator<T>().deallocate(at, count);
  }
  template <class U>
  bool operator==(const ReusingAllocator<U>&) const {
    return true;
  }
};

// The store checks a process's search texts against the record it has now. A new record with
// other texts that lands where the record checked last lay (freed with the nodes that held it) is
// still another record: the filter tests its texts, not those of the old one.
TEST(ProcessHistoryStoreTest, ANewRecordWhereAFreedOneLayIsSearchedByItsOwnTexts) {
  const auto recordNamed = [](const QString& name) {
    ProcessRecord record;
    record.pid = 7;
    record.ppid = 1;
    record.startTimeUnixMs = 1'700'000'000'007;
    record.name = name;
    record.executablePath = QStringLiteral("/usr/bin/") + name;
    record.commandLine = name + QStringLiteral(" --serve");
    return std::allocate_shared<const ProcessRecord>(ReusingAllocator<ProcessRecord>(), record);
  };
  {
    ProcessRecordPtr first = recordNamed(QStringLiteral("first"));
    const ProcessRecord* at = first.get();
    first.reset();
    ASSERT_EQ(recordNamed(QStringLiteral("second")).get(), at) << "the block was not taken again";
  }

  ProcessHistoryStore store;
  ProcessSearchCache cache;
  const ProcessSearchMatcher none(ProcessSearchOptions{}, QString());
  const auto attach = [&](const QString& name) {
    std::vector<TreeNode> nodes(1);
    nodes[0].identity = ProcessIdentity{7, 1'700'000'000'007};
    nodes[0].record = recordNamed(name);
    store.beginAttach();
    nodes[0].slot = store.place(nodes[0].identity, 0).first;
    store.finishAttach(nodes, true);
    return nodes;
  };
  const auto matches = [&](const std::vector<TreeNode>& nodes, const QString& text) {
    const ProcessSearchMatcher filter(ProcessSearchOptions{}, text);
    cache.beginBuild(filter, none, SearchColumnIds(), AppLocalization::english);
    return cache.matchesAnyText(ProcessSearchCache::Search::filter,
                                store.compact(nodes[0].slot).search, *nodes[0].record, filter);
  };
  {
    const std::vector<TreeNode> nodes = attach(QStringLiteral("alpha"));
    ASSERT_TRUE(matches(nodes, QStringLiteral("alpha")));
  }
  const std::vector<TreeNode> nodes = attach(QStringLiteral("omega"));
  EXPECT_FALSE(matches(nodes, QStringLiteral("alpha"))) << "the old record's texts were tested";
  EXPECT_TRUE(matches(nodes, QStringLiteral("omega")));
  EXPECT_TRUE(matches(nodes, QStringLiteral("/usr/bin/omega")));
}

// After a burst of activity, the rings its processes took go back once they sit still again for
// sixty polls, and their room with them; a process still busy keeps its samples exactly through
// the move of its ring.
TEST(ProcessHistoryStoreTest, RingsOfABurstGiveTheirRoomBackWhenItsProcessesSitStill) {
  constexpr int kCount = 6000;
  constexpr int kBusyPid = 3;
  ProcessTreePipeline pipeline;
  const std::vector<int> pids = pidsUpTo(kCount);
  QList<double> busySamples;
  const auto poll = [&](int index, bool burst) {
    std::vector<ProcessRecordPtr> records = pollOf(pids);
    for (ProcessRecordPtr& record : records) {
      const bool busy = record->pid == kBusyPid;
      if (!burst && !busy) continue;
      auto changed = std::make_shared<ProcessRecord>(*record);
      changed->cpuUsage += busy ? index % 7 : 50.0;
      if (busy) busySamples.append(changed->cpuUsage);
      record = std::move(changed);
    }
    pipeline.setDisplayRecords(std::move(records));
    pipeline.rebuildCaches(true);
  };
  int index = 0;
  poll(index++, false);
  const std::size_t stillBytes = pipeline.historyBytes();
  poll(index++, true);
  const std::size_t burstBytes = pipeline.historyBytes();
  EXPECT_GT(burstBytes, stillBytes + kCount * 400u) << "the burst took no rings";
  for (int i = 0; i < MetricHistory::kCapacity; ++i) poll(index++, false);
  EXPECT_LE(pipeline.historyBytes(), stillBytes + stillBytes / 8);
  EXPECT_EQ(
      pipeline.history(HistoryKind::cpu, ProcessIdentity{kBusyPid, 1'700'000'000'000 + kBusyPid}),
      busySamples.mid(busySamples.size() - MetricHistory::kCapacity));
  const int still = kCount / 2;
  EXPECT_EQ(pipeline.history(HistoryKind::cpu, ProcessIdentity{still, 1'700'000'000'000 + still}),
            QList<double>(MetricHistory::kCapacity, cpuOf(still)));
}

}  // namespace
}  // namespace kestrune::app
