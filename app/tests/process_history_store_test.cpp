#include "app/services/process_history_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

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

}  // namespace
}  // namespace kestrune::app
