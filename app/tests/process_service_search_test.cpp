/*
 * Tests the process service's two searches: the filter that narrows the rows, and the tree search
 * that marks hits without hiding rows. It covers whole-word and match-case options, status and
 * start time searched in the words the table shows, stepping through hits, and the histories
 * carried on rows. The fixture pins the time zone to UTC and the language to English so formatted
 * times and status words do not depend on the machine. Each test starts the service with a
 * snapshot, drives it through its setters, and reads back the published view.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "process_service_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

class ProcessServiceSearchTest : public ProcessServiceFixture {
 protected:
  void SetUp() override {
    ProcessServiceFixture::SetUp();
    // The old TZ is kept so TearDown can restore it. A null value means the variable was unset,
    // which TearDown handles apart from an empty value.
    previousTz = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // tzset makes the C library reread TZ, so times format in UTC; 1'700'000'000'000 ms then reads
    // 22:13:20.
    tzset();
    // The status and start time are searched in the language of the settings: English unless a
    // test says otherwise, whatever the machine's own language.
    storeSetting(QString::fromLatin1(settings_keys::languageCode), QStringLiteral("en"));
  }
  void TearDown() override {
    ProcessServiceFixture::TearDown();
    // An unset TZ is unset again rather than set to an empty string, so later code sees the
    // machine's original zone.
    if (previousTz.isNull()) {
      qunsetenv("TZ");
    } else {
      qputenv("TZ", previousTz);
    }
    tzset();
  }

  // Sets only pid, parent pid, name and executable path; every other field keeps whatever default
  // RecordFields gives it.
  static ProcessRecordPtr named(std::int64_t pid, std::int64_t ppid, const QString& name,
                                const QString& path = QString()) {
    RecordFields fields;
    fields.pid = pid;
    fields.ppid = ppid;
    fields.name = name;
    fields.executablePath = path;
    return makeRecord(fields);
  }

  // The pids come back in the view's row order, so callers sort them when only the set of hits
  // matters.
  std::vector<std::int64_t> hitPids() const {
    std::vector<std::int64_t> pids;
    for (const ProcessTreeRow& row : view().rows) {
      if (row.isTreeSearchMatch) pids.push_back(row.identity.pid);
    }
    return pids;
  }

  // Publishes the settings with another language, as the preferences do.
  void switchLanguage(const char* code) {
    // A copy of the current settings is published as a new value, so the settings observable
    // reports a change. settle() then lets the service react before the test reads the view.
    auto changed = std::make_shared<AppSettings>(*settings->settings().value());
    changed->languageCode = QString::fromLatin1(code);
    settings->settings().set(changed);
    settle();
  }

  QByteArray previousTz;
};

// "  12 " trims to "12", which matches pids 12 and 412; pid 1 stays as their parent. "12" and "
// 12" trim to the same text, so neither publishes again and both counters stay at 1.
TEST_F(ProcessServiceSearchTest, FilterIsTrimmedAndPublishesOnlyWhenItChanges) {
  start(
      makeSnapshot({named(1, 0, QStringLiteral("root")), named(12, 1, QStringLiteral("alpha")),
                    named(412, 1, QStringLiteral("beta")), named(5, 1, QStringLiteral("gamma"))}));
  int publishes = 0;
  Subscription counting =
      service->treeView().listen([&](const ProcessTreeViewPtr&) { ++publishes; });
  int filterChanges = 0;
  Subscription filterCounting = service->filter().listen([&](const QString&) { ++filterChanges; });
  service->setFilter(QStringLiteral("  12 "));
  EXPECT_EQ(service->filter().value(), QStringLiteral("12"));
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1, 12, 412})) << "pids containing 12";
  service->setFilter(QStringLiteral("12"));
  service->setFilter(QStringLiteral(" 12"));
  EXPECT_EQ(publishes, 1);
  EXPECT_EQ(filterChanges, 1);
}

// "code" matches all four children ignoring case, and root stays as their parent, so 5 rows. Whole
// word drops "vscode" and "code_sign" and keeps "Code Runner" and "my-code". Setting the option
// twice to true publishes once.
TEST_F(ProcessServiceSearchTest, OptionsApplyToFilterAndRepublish) {
  start(
      makeSnapshot({named(1, 0, QStringLiteral("root")), named(2, 1, QStringLiteral("Code Runner")),
                    named(3, 1, QStringLiteral("my-code")), named(4, 1, QStringLiteral("vscode")),
                    named(5, 1, QStringLiteral("code_sign"))}));
  service->setFilter(QStringLiteral("code"));
  EXPECT_EQ(view().rows.size(), 5u);
  int optionChanges = 0;
  Subscription options =
      service->searchOptions().listen([&](const ProcessSearchOptionsPtr&) { ++optionChanges; });
  service->setSearchWholeWord(true);
  service->setSearchWholeWord(true);
  EXPECT_EQ(optionChanges, 1);
  EXPECT_TRUE(view().searchOptions.wholeWord);
  // Sorted because row order follows the sort column, not the pids.
  std::vector<std::int64_t> pids = rowPids(view());
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<std::int64_t>{1, 2, 3}));
  service->setSearchMatchCase(true);
  EXPECT_EQ(rowPids(view()), (std::vector<std::int64_t>{1, 3}))
      << "only my-code is written in lower case";
}

TEST_F(ProcessServiceSearchTest, StartTimeAndStatusHitsFollowTheVisibleColumns) {
  // A start time of 0 is shown as unknown, so this record's start column reads "Unknown", while
  // pid 4 matches "Unknown" by name.
  RecordFields unknown;
  unknown.pid = 2;
  unknown.ppid = 1;
  unknown.startTimeUnixMs = 0;
  unknown.status = ProcessStatus::sleeping;
  RecordFields timed;
  timed.pid = 3;
  timed.ppid = 1;
  timed.startTimeUnixMs = 1'700'000'000'000;  // 22:13:20 UTC
  start(makeSnapshot({named(1, 0, QStringLiteral("root")), makeRecord(unknown), makeRecord(timed),
                      named(4, 1, QStringLiteral("Unknown Agent"))}));
  struct Case {
    const char* search;
    QStringList visible;
    std::vector<std::int64_t> hits;
  };
  const QStringList all = defaultVisibleColumnIds();
  // A hit needs a visible column whose text matches: with only name and pid shown, "Unknown" hits
  // pid 4 alone, and "sleeping" hits nothing without the status column.
  const Case cases[] = {
      {"Unknown", all, {2, 4}},
      {"Unknown", {QStringLiteral("name"), QStringLiteral("pid")}, {4}},
      {"22:13:20", all, {3}},
      {"sleeping", all, {2}},
      {"sleeping", {QStringLiteral("name"), QStringLiteral("startTime")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search) + " with " + c.visible.join(QLatin1Char(',')).toStdString());
    // Each case waits for the new column list and settles before searching, so the search runs
    // against those columns.
    await(settings->updateVisibleColumns(c.visible));
    settle();
    service->setTreeSearch(QString::fromUtf8(c.search));
    std::vector<std::int64_t> hits = hitPids();
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, c.hits);
    EXPECT_EQ(view().treeSearchMatchCount, static_cast<std::int64_t>(c.hits.size()));
    // Clearing the search ends each case, so the next one starts from no search.
    service->setTreeSearch(QString());
  }
  // Hiding a column while the search is on republishes without its hits.
  await(settings->updateVisibleColumns(all));
  settle();
  service->setTreeSearch(QStringLiteral("sleeping"));
  EXPECT_EQ(hitPids(), (std::vector<std::int64_t>{2}));
  await(settings->updateVisibleColumns({QStringLiteral("name"), QStringLiteral("cpu")}));
  settle();
  EXPECT_TRUE(hitPids().empty());
}

// The status and an unknown start time are searched as the table writes them in the language in
// force, with the options applied to those words; a change of language republishes the hits.
TEST_F(ProcessServiceSearchTest, StatusAndUnknownStartAreSearchedInTheWordsTheTableShows) {
  // Builds a record with a chosen status and start time. A start of 0 makes pid 3's start column
  // read as unknown, so "Unknown"/"Unbekannt" hits both 3 (by start time) and 5 (by status).
  const auto process = [](std::int64_t pid, std::int64_t ppid, const char* name,
                          ProcessStatus status, std::int64_t started) {
    RecordFields fields;
    fields.pid = pid;
    fields.ppid = ppid;
    fields.name = QString::fromUtf8(name);
    fields.status = status;
    fields.startTimeUnixMs = started;
    return makeRecord(fields);
  };
  start(makeSnapshot({process(1, 0, "root", ProcessStatus::stopped, 1'700'000'000'000),
                      process(2, 1, "alpha", ProcessStatus::running, 1'700'000'001'000),
                      process(3, 1, "beta", ProcessStatus::sleeping, 0),
                      process(4, 1, "gamma", ProcessStatus::zombie, 1'700'000'002'000),
                      process(5, 1, "delta", ProcessStatus::unknown, 1'700'000'003'000)}));
  struct Case {
    const char* language;
    const char* search;
    bool matchCase;
    std::vector<std::int64_t> hits;
  };
  // Case-insensitive search matches substrings of the shown word: "run" hits Running, and
  // lowercase "running" misses under match case. English words find nothing once German is in
  // force, and German words find nothing in English.
  const Case cases[] = {
      {"en", "run", false, {2}},        {"en", "Running", true, {2}},
      {"en", "running", true, {}},      {"en", "Sleeping", false, {3}},
      {"en", "stopped", false, {1}},    {"en", "Zombie", false, {4}},
      {"en", "Unknown", false, {3, 5}}, {"en", "uft", false, {}},
      {"en", "Unbekannt", false, {}},   {"de", "uft", false, {2}},
      {"de", "LÄUFT", false, {2}},      {"de", "Läuft", true, {2}},
      {"de", "chl", false, {3}},        {"de", "Angehalten", false, {1}},
      {"de", "Zombie", false, {4}},     {"de", "Unbekannt", false, {3, 5}},
      {"de", "run", false, {}},         {"de", "sleeping", false, {}},
      {"de", "Unknown", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.search + (c.matchCase ? " (match case)" : ""));
    // The language is switched before the options and the search, so hits are computed from that
    // language's words.
    switchLanguage(c.language);
    service->setSearchMatchCase(c.matchCase);
    service->setTreeSearch(QString::fromUtf8(c.search));
    std::vector<std::int64_t> hits = hitPids();
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, c.hits);
    EXPECT_EQ(view().treeSearchMatchCount, static_cast<std::int64_t>(c.hits.size()));
    service->setTreeSearch(QString());
  }

  // The search stays while the language changes under it.
  service->setSearchMatchCase(false);
  // Here the search is set once and left on while the language changes; each switch republishes
  // hits recomputed in the new words.
  const struct {
    const char* search;
    std::vector<std::int64_t> englishHits;
    std::vector<std::int64_t> germanHits;
  } kept[] = {{"uft", {}, {2}}, {"Unbekannt", {}, {3, 5}}, {"Sleeping", {3}, {}}};
  for (const auto& k : kept) {
    SCOPED_TRACE(k.search);
    switchLanguage("en");
    service->setTreeSearch(QString::fromUtf8(k.search));
    EXPECT_EQ(hitPids(), k.englishHits);
    switchLanguage("de");
    EXPECT_EQ(hitPids(), k.germanHits);
    EXPECT_EQ(view().treeSearchMatchCount, static_cast<std::int64_t>(k.germanHits.size()));
    switchLanguage("en");
    EXPECT_EQ(hitPids(), k.englishHits);
    service->setTreeSearch(QString());
  }
}

// Sorting by tree fixes the hit order as 2, 4, 5, which the stepping sequence below relies on.
TEST_F(ProcessServiceSearchTest, SteppingWrapsThroughTheHitsAndSkipsWithoutASearch) {
  start(makeSnapshot({named(1, 0, QStringLiteral("root")), named(2, 1, QStringLiteral("worker a")),
                      named(3, 1, QStringLiteral("idle")), named(4, 1, QStringLiteral("worker b")),
                      named(5, 1, QStringLiteral("worker c"))}));
  service->sortBy(ProcessSortColumn::tree);
  // With no search text, stepping leaves the initial selection on pid 1.
  service->selectNextTreeSearchMatch();  // no search: nothing
  EXPECT_EQ(view().selectedIdentity, idOf(1));

  service->setTreeSearch(QStringLiteral("worker"));
  EXPECT_EQ(view().selectedIdentity, idOf(2)) << "a new text selects the first hit";
  EXPECT_EQ(view().treeSearchMatchIndex, 0);
  // Selecting a hit by hand moves the match index to that hit's place, here 1 of 0..2.
  service->selectProcess(idOf(4));
  EXPECT_EQ(view().treeSearchMatchIndex, 1);
  // From 4: next gives 5, next wraps to 2, previous wraps back to 5, previous gives 4.
  const std::pair<bool, std::int64_t> steps[] = {{true, 5}, {true, 2}, {false, 5}, {false, 4}};
  for (const auto& [forward, pid] : steps) {
    if (forward) {
      service->selectNextTreeSearchMatch();
    } else {
      service->selectPreviousTreeSearchMatch();
    }
    EXPECT_EQ(view().selectedIdentity, idOf(pid));
  }
  service->selectProcess(idOf(3));  // not a hit: previous goes to the last hit
  service->selectPreviousTreeSearchMatch();
  EXPECT_EQ(view().selectedIdentity, idOf(5));

  // With a single hit, next and previous both land on it, so the selection does not move.
  service->setTreeSearch(QStringLiteral("idle"));
  EXPECT_EQ(view().selectedIdentity, idOf(3));
  service->selectNextTreeSearchMatch();
  service->selectPreviousTreeSearchMatch();
  EXPECT_EQ(view().selectedIdentity, idOf(3)) << "one hit stays selected";
  // With no search, the count is 0 and the index is -1.
  service->setTreeSearch(QString());
  EXPECT_EQ(view().treeSearchMatchCount, 0);
  EXPECT_EQ(view().treeSearchMatchIndex, -1);
}

// Pid 3 matches only by its path, which is not counted as a hit. Its collapsed ancestor 2 is still
// opened so the row is reachable.
TEST_F(ProcessServiceSearchTest, DescendantMatchingOnlyByPathOpensItsAncestorsWithoutAHit) {
  start(makeSnapshot({named(1, 0, QStringLiteral("root")), named(2, 1, QStringLiteral("shell")),
                      named(3, 2, QStringLiteral("tool"), QStringLiteral("/opt/special/tool")),
                      named(4, 1, QStringLiteral("other"))}));
  EXPECT_EQ(findRow(view(), 3), nullptr) << "2 starts collapsed";
  service->setTreeSearch(QStringLiteral("special"));
  ASSERT_NE(findRow(view(), 3), nullptr);
  EXPECT_TRUE(findRow(view(), 2)->expanded);
  EXPECT_FALSE(findRow(view(), 3)->isTreeSearchMatch);
  EXPECT_EQ(view().treeSearchMatchCount, 0);
  EXPECT_EQ(view().selectedIdentity, idOf(1)) << "without a hit the selection stays";
  // Opening done by the search stays out of the user's own expanded set, so it is not kept as the
  // user's choice.
  EXPECT_FALSE(peer(*service).expandedIdentities().contains(idOf(2)))
      << "the search opens, the user did not";
}

TEST_F(ProcessServiceSearchTest, HistoriesGoToTheSelectedRowAndCommandsRecordNothing) {
  // The third rec argument is the cpu value. Tree cpu sums a process and its descendants: 0.5 +
  // 0.25 + 0.1 = 0.85 here, and 3.0 + 1.0 + 0.5 + 2.0 = 6.5 after the poll.
  start(makeSnapshot({rec(1, 0, 0.5), rec(2, 1, 0.25), rec(3, 1, 0.1)}));
  // The largest tree value here is 0.85; after the poll the scale reads 6.5, the largest tree
  // value then.
  EXPECT_EQ(view().treeCpuScale, 1.0) << "an idle machine keeps the scale at 1.0";
  // The first publish has no selection yet, so every row carries every history.
  poll(makeSnapshot({rec(1, 0, 3.0), rec(2, 1, 1.0), rec(3, 1, 0.5), rec(4, 1, 2.0)}));
  const ProcessTreeRow* selected = findRow(view(), 1);
  const ProcessTreeRow* other = findRow(view(), 2);
  const ProcessTreeRow* fresh = findRow(view(), 4);
  ASSERT_TRUE(selected && other && fresh);
  // The selected row carries cpu and rss histories; other rows carry only tree cpu, and new pid 4
  // has a single sample.
  EXPECT_EQ(selected->history(HistoryKind::cpu), (QList<double>{0.5, 3.0}));
  EXPECT_EQ(selected->history(HistoryKind::treeCpu), (QList<double>{0.85, 6.5}));
  EXPECT_EQ(selected->history(HistoryKind::rss).size(), 2);
  EXPECT_TRUE(other->history(HistoryKind::cpu).isEmpty());
  EXPECT_EQ(other->history(HistoryKind::treeCpu), (QList<double>{0.25, 1.0}));
  EXPECT_EQ(fresh->history(HistoryKind::treeCpu), (QList<double>{2.0}));
  EXPECT_EQ(view().treeCpuScale, 6.5);

  // Select, pin, filter and sort each republish the view, but none takes a sample: the cpu history
  // follows the selection to pid 2, and tree cpu keeps its two values.
  service->selectProcess(idOf(2));
  service->togglePin(idOf(3));
  service->setFilter(QStringLiteral("proc"));
  service->sortBy(ProcessSortColumn::pid);
  settle();
  EXPECT_EQ(findRow(view(), 2)->history(HistoryKind::cpu), (QList<double>{0.25, 1.0}));
  EXPECT_TRUE(findRow(view(), 1)->history(HistoryKind::cpu).isEmpty());
  EXPECT_EQ(findRow(view(), 1)->history(HistoryKind::treeCpu), (QList<double>{0.85, 6.5}))
      << "nothing appended";
  EXPECT_TRUE(view().pinnedIdentities.contains(idOf(3)));
}

}  // namespace
}  // namespace kestrune::app
