/*
 * Tests the process explorer's navigation rail and the helper that counts processes matching a
 * filter. Several tests build a NavigationRailPane by hand over a RecordingProcessService. They
 * feed it tree views, saved snapshot lists, and loaded or loading paths, then poll with waitUntil
 * until the rail shows the result. The ChromeLiveTest cases start real sleep children that carry
 * kTag and filter the live list down to them. They then drive pins, selection, saved filters,
 * freezing, locale and snapshot export or delete through the fixture's service, settings and
 * screen, and read the outcome back from the rail's entries. The small helpers flatten entries to
 * strings, so whole lists compare in one expectation and print in failure messages.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <algorithm>
#include <functional>

#include "app/components/ks_button.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_live_dot.h"
#include "app/components/ks_menu.h"
#include "app/components/ks_search_field.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/screens/process_explorer_screen/navigation_rail/rail_elements.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/table/selection_aware_builder.h"
#include "app/screens/process_explorer_screen/table/tree_search_overlay.h"
#include "chrome_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The sleepers' argument and the filter that finds them; the test process's pid in it (padded to
// one width, so no tag holds another) keeps the children of tests running beside this one (other
// copies of the suite) out of its counts.
const QString kTag =
    QStringLiteral("4817.3%1").arg(QCoreApplication::applicationPid(), 7, 10, QLatin1Char('0'));

// Collects each entry's detail text in the rail's order, so a whole section can be compared with
// an expected list of pids or counts.
QStringList details(const QList<RailInfoButton*>& entries) {
  QStringList out;
  for (auto* e : entries) out << e->detail();
  return out;
}

// Collects each entry's label text in the rail's order, as details does for details.
QStringList labels(const QList<RailInfoButton*>& entries) {
  QStringList out;
  for (auto* e : entries) out << e->label();
  return out;
}

// Builds a record with only pid, name, executable path and command line set; every other field
// keeps its default.
ProcessRecordPtr record(std::int64_t pid, QString name, QString path, QString command) {
  auto r = std::make_shared<ProcessRecord>();
  r->pid = pid;
  r->name = std::move(name);
  r->executablePath = std::move(path);
  r->commandLine = std::move(command);
  return r;
}

// The snapshot holds six records plus a null one. The empty filter expects 7, so every entry is
// counted then, including the null one. With "/", only the three records that have a path match.
// With "20", only pid 202 contains the text.
TEST(MatchingCountTest, CountsRecordsByNamePidPathOrCommandLineIgnoringCase) {
  ProcessSnapshot snapshot;
  snapshot.processes = {record(101, QStringLiteral("Chrome"), QStringLiteral("/opt/c/chrome"), {}),
                        record(202, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash"),
                               QStringLiteral("bash --login")),
                        record(303, QStringLiteral("worker"), QStringLiteral("/srv/Tools/w"),
                               QStringLiteral("w --port 8080")),
                        record(404, QStringLiteral("ſync"), {}, {}),
                        record(505, QStringLiteral("ΟΔΟΣ"), {}, {}),
                        record(606, QStringLiteral("İZMİR"), {}, {}),
                        nullptr};
  // Each case pairs a UTF-8 filter with the number of records expected to match it.
  const struct {
    const char* filter;
    std::int64_t count;
  } cases[] = {
      {"", 7},           // empty: every record of the snapshot
      {"   ", 7},        // blanks trim to empty
      {"CHROME", 1},     // name, case ignored
      {" chr ", 1},      // trimmed
      {"20", 1},         // pid text
      {"srv/tools", 1},  // only the path matches: counted
      {"8080", 1},       // command line
      {"/", 3},          // any path
      {"zzz", 0},
      // Lower-casing, not case folding: ſ stays ſ, ς stays ς, İ becomes i and a combining dot.
      {"ync", 1},
      {"sync", 0},    // ſ is no s
      {"\u017f", 1},  // ſ finds only itself, not every s
      {"\u03c3", 1},  // σ: the lower-cased Σ
      {"\u03c2", 0},  // ς is no σ
      {"\u03a3", 1},  // Σ lower-cases to σ
      {"izmir", 0},   // İ lower-cases to i and a dot, so the letters are not adjacent
      {"zm", 1},
      {"\u0130", 1},   // İ as typed
      {"i\u0307", 1},  // its lower-case form
  };
  // Filters are decoded from UTF-8 so the non-Latin cases reach matchingCount intact, and the raw
  // filter is streamed into the failure message to name the case.
  for (const auto& c : cases) {
    EXPECT_EQ(matchingCount(snapshot, QString::fromUtf8(c.filter)), c.count) << c.filter;
  }
}

// The rail alone over a hand-made service: snapshot entries and the live entry.
TEST(NavigationRailSnapshotsTest, NewestThreeWithTimeAndCountAndTheLoadedOneSelected) {
  // The recording service stands in for the live one. Each publish or set below is what the rail
  // reacts to, so no process is read.
  RecordingProcessService service;
  auto settings = settingsServiceAt(QTemporaryDir().filePath(QStringLiteral("s.ini")));
  auto view = makeTreeView(2);
  auto snapshot = std::make_shared<ProcessSnapshot>();
  // The live entry's label is expected to carry this platform name, wrapped in Unicode isolate
  // marks.
  snapshot->platform = QStringLiteral("linux");
  view->snapshot = snapshot;
  service.publish(view);
  auto list = std::make_shared<SnapshotEntryList>();
  // Entry i is stamped i minutes (60'000 ms) before this time and has a count of 400 + i, so the
  // list runs newest first with counts 400 to 404.
  const std::int64_t at = QDateTime(QDate(2026, 3, 1), QTime(9, 3, 7)).toMSecsSinceEpoch();
  for (int i = 0; i < 5; ++i) {
    list->push_back(std::make_shared<SnapshotEntry>(
        SnapshotEntry{QStringLiteral("/s/%1.json").arg(i), at - i * 60'000, 400 + i}));
  }
  // Five entries are saved, but the rail is expected to show only the first three. Each shows its
  // time as hours, minutes and seconds, with its process count as the detail.
  service.savedSnapshots().set(list);
  QString loadedPath;
  NavigationRailActions actions;
  actions.loadSnapshot = [&loadedPath](QString path) { loadedPath = path; };
  NavigationRailPane rail(service, *settings, actions, nullptr);
  rail.setLocale(localeFor(AppLocalization::english));
  rail.resize(198, 600);
  rail.show();
  // The rail fills its sections after events are processed, so the test polls until the three
  // entries exist instead of reading them at once.
  ASSERT_TRUE(waitUntil([&] { return rail.snapshotEntries().size() == 3; }));
  const auto entries = rail.snapshotEntries();
  EXPECT_EQ(entries[0]->label(), QStringLiteral("09:03:07"));
  EXPECT_EQ(entries[0]->detail(), QStringLiteral("400"));
  EXPECT_EQ(entries[2]->detail(), QStringLiteral("402"));
  EXPECT_EQ(rail.liveEntry()->label(), QStringLiteral("Live · \u2068linux\u2069"));
  EXPECT_EQ(rail.liveEntry()->detail(), QStringLiteral("now"));
  EXPECT_TRUE(rail.liveEntry()->isSelected());

  // Marking the second path as loaded must move the selection from the live entry to entries[1];
  // the poll waits for both halves of that change.
  service.loadedSnapshotPath().set(QStringLiteral("/s/1.json"));
  ASSERT_TRUE(waitUntil([&] {
    const auto now = rail.snapshotEntries();
    return now.size() == 3 && now[1]->isSelected() && !rail.liveEntry()->isSelected();
  }));
  EXPECT_FALSE(rail.snapshotEntries()[0]->isSelected());
  // A click on the third entry hands its path to the loadSnapshot action; the recorded path shows
  // which entry received the click.
  QTest::mouseClick(rail.snapshotEntries()[2], Qt::LeftButton);
  EXPECT_EQ(loadedPath, QStringLiteral("/s/2.json"));
}

// The live entry names the system the live list comes from, in both languages, also while a
// snapshot taken on another system is shown.
TEST(NavigationRailSnapshotsTest, TheLiveEntryNamesThisSystemWhileAnotherOnesSnapshotIsShown) {
  RecordingProcessService service;
  auto settings = settingsServiceAt(QTemporaryDir().filePath(QStringLiteral("s.ini")));
  auto view = makeTreeView(2);
  auto snapshot = std::make_shared<ProcessSnapshot>();
  // The published snapshot says macos, yet the live label below still reads linux, so the label
  // does not follow the platform of the snapshot on screen.
  snapshot->platform = QStringLiteral("macos");
  view->snapshot = snapshot;
  service.publish(view);
  auto list = std::make_shared<SnapshotEntryList>();
  list->push_back(std::make_shared<SnapshotEntry>(
      SnapshotEntry{QStringLiteral("/s/mac.json"), 1'700'000'000'000, 2}));
  service.savedSnapshots().set(list);
  service.loadedSnapshotPath().set(QStringLiteral("/s/mac.json"));
  // Empty actions: nothing here depends on what a click would do.
  NavigationRailPane rail(service, *settings, NavigationRailActions{}, nullptr);
  rail.resize(198, 600);
  rail.show();
  const struct {
    AppLocalization language;
    const char* detail;
  } cases[] = {{AppLocalization::english, "now"}, {AppLocalization::german, "jetzt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    rail.setLocale(localeFor(c.language));
    // The poll waits for the new language's detail and for the loaded entry's selection together,
    // since both arrive through queued updates.
    ASSERT_TRUE(waitUntil([&] {
      return rail.snapshotEntries().size() == 1 && rail.snapshotEntries()[0]->isSelected() &&
             rail.liveEntry()->detail() == QString::fromUtf8(c.detail);
    }));
    EXPECT_EQ(rail.liveEntry()->label(), QStringLiteral("Live · \u2068linux\u2069"));
    EXPECT_FALSE(rail.liveEntry()->isSelected());
  }
}

// A snapshot that loads for a while says so on its entry, in the user's language, until it is done.
TEST(NavigationRailSnapshotsTest, ALoadThatTakesAWhileMarksItsEntry) {
  RecordingProcessService service;
  auto settings = settingsServiceAt(QTemporaryDir().filePath(QStringLiteral("s.ini")));
  service.publish(makeTreeView(2));
  auto list = std::make_shared<SnapshotEntryList>();
  for (int i = 0; i < 3; ++i) {
    list->push_back(std::make_shared<SnapshotEntry>(
        SnapshotEntry{QStringLiteral("/s/%1.json").arg(i), 1'700'000'000'000 - i, 400 + i}));
  }
  service.savedSnapshots().set(list);
  NavigationRailPane rail(service, *settings, NavigationRailActions{}, nullptr);
  rail.resize(198, 600);
  rail.show();
  // Reads the detail of each snapshot entry in the rail's order, where either a count or the
  // loading hint appears.
  const auto shownDetails = [&rail] {
    QStringList out;
    for (const SnapshotRailButton* entry : rail.snapshotEntries()) out << entry->detail();
    return out;
  };
  const struct {
    AppLocalization language;
    const char* loading;
  } cases[] = {{AppLocalization::english, "loading…"}, {AppLocalization::german, "lädt…"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loading);
    rail.setLocale(localeFor(c.language));
    QElapsedTimer since;
    // The timer starts before the loading path is set, so its elapsed time bounds how long the
    // hint took to appear.
    since.start();
    service.loadingSnapshotPath().set(QStringLiteral("/s/1.json"));
    QCoreApplication::processEvents();
    // The unchanged counts can only be expected if this check runs before the hint's delay has
    // passed. On a slow run the hint may already be showing, so the check is skipped.
    if (since.elapsed() < NavigationRailPane::kLoadingHintDelayMs) {
      EXPECT_EQ(shownDetails(), QStringList({"400", "401", "402"}))
          << "a short load changes nothing";
    }
    ASSERT_TRUE(waitUntil([&] {
      return shownDetails() == QStringList({"400", QString::fromUtf8(c.loading), "402"});
    }));
    // Timers may fire a little early; the hint still waits for most of its delay.
    EXPECT_GE(since.elapsed(), NavigationRailPane::kLoadingHintDelayMs * 9 / 10);
    // Clearing the loading path must bring back the plain count for entry 1, and the loop then
    // repeats the cycle in the next language.
    service.loadingSnapshotPath().set(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return shownDetails() == QStringList({"400", "401", "402"}); }));
  }
}

TEST(NavigationRailPlaceholderTest, TheGermanPinnedPlaceholderWrapsToShowWhole) {
  RecordingProcessService service;
  auto settings = settingsServiceAt(QTemporaryDir().filePath(QStringLiteral("s.ini")));
  service.publish(makeTreeView(2));
  NavigationRailPane rail(service, *settings, NavigationRailActions{}, nullptr);
  rail.resize(198, 600);
  rail.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
  // The take-snapshot button is checked for a 22 by 22 pixel size with a 14 pixel icon.
  EXPECT_EQ(rail.takeSnapshotButton()->size(), QSize(22, 22));
  EXPECT_EQ(rail.takeSnapshotButton()->iconSize(), 14);
  const struct {
    AppLocalization language;
    const char* text;
    int lines;
  } cases[] = {{AppLocalization::english, "Pin rows for quick access.", 1},
               {AppLocalization::german, "Zeilen für schnellen Zugriff anheften.", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rail.setLocale(localeFor(c.language));
    // The placeholder is found by its localized text among the rail's empty-section texts, and
    // only a visible one counts.
    RailEmptyText* placeholder = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      placeholder = nullptr;
      for (auto* t : rail.findChildren<RailEmptyText*>()) {
        if (t->text() == QString::fromUtf8(c.text) && t->isVisible()) placeholder = t;
      }
      return placeholder != nullptr && placeholder->height() > 0;
    }));
    // The test waits until the height matches heightForWidth at the current width, so the grab
    // below shows the final wrapping and not an earlier layout.
    ASSERT_TRUE(waitUntil([&] {
      return placeholder->height() == placeholder->heightForWidth(placeholder->width());
    }));
    // The ink's height tells the lines: one line of 11.5-pixel text spans well under 16 pixels.
    const QImage image = placeholder->grab().toImage();
    // The top-right pixel is taken as the background, on the assumption that no glyph reaches that
    // corner.
    const QColor background = image.pixelColor(image.width() - 1, 0);
    int top = -1;
    int bottom = -1;
    // A pixel counts as ink when its summed channel difference from the background exceeds 60. top
    // and bottom keep the first and last rows where ink is found.
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                std::abs(p.blue() - background.blue()) >
            60) {
          if (top < 0) top = y;
          bottom = y;
        }
      }
    }
    // Ink on the first or last row would mean glyphs are clipped at that edge.
    ASSERT_GE(top, 1) << "nothing cut at the top";
    EXPECT_LT(bottom, image.height() - 1) << "nothing cut at the bottom";
    const int inkHeight = bottom - top + 1;
    // One line must span under 16 pixels of ink, and two wrapped lines at least 20.
    if (c.lines == 1) {
      EXPECT_LT(inkHeight, 16);
    } else {
      EXPECT_GE(inkHeight, 20);
    }
  }
}

// Pinned entries: first three pinned rows in row order, only visible ones, privacy names.
TEST_F(ChromeLiveTest, RailListsTheFirstThreeVisiblePinnedRowsInRowOrder) {
  std::vector<std::int64_t> pids;
  for (int i = 0; i < 4; ++i) {
    // Four sleepers all carry kTag, so filtering by it below leaves exactly these children in the
    // live list.
    pids.push_back(startChild(QStringLiteral("sleep"), {kTag}).processId());
  }
  service->setFilter(kTag);
  std::vector<ProcessIdentity> rows = rowsOf(pids);
  ASSERT_EQ(rows.size(), 4u);
  for (const ProcessIdentity& id : rows) service->togglePin(id);
  // Gives the pids of rows[from] up to but not including rows[to] as text, which is what the
  // pinned entries show as detail.
  auto pidTexts = [&](std::size_t from, std::size_t to) {
    QStringList out;
    for (std::size_t i = from; i < to; ++i) out << QString::number(rows[i].pid);
    return out;
  };
  // With all four pinned, only the first three are listed.
  EXPECT_TRUE(waitUntil([&] { return details(rail->pinnedEntries()) == pidTexts(0, 3); }))
      << details(rail->pinnedEntries()).join(u',').toStdString();

  // Unpinning the first row moves the window of three on to rows 1 to 3.
  service->togglePin(rows[0]);
  EXPECT_TRUE(waitUntil([&] { return details(rail->pinnedEntries()) == pidTexts(1, 4); }))
      << details(rail->pinnedEntries()).join(u',').toStdString();

  // A pinned process the filter hides is not listed.
  service->setFilter(QString::number(rows[2].pid));
  // Filtering by one pid's text leaves rows[2] as the only listed entry, although rows[1] and
  // rows[3] are still pinned.
  EXPECT_TRUE(waitUntil([&] { return details(rail->pinnedEntries()) == pidTexts(2, 3); }))
      << details(rail->pinnedEntries()).join(u',').toStdString();

  // Privacy mode replaces the name label with "Process " and the pid, while the detail stays the
  // pid.
  await(settings->updatePrivacyMode(true));
  const QString pid = QString::number(rows[2].pid);
  EXPECT_TRUE(waitUntil([&] {
    return labels(rail->pinnedEntries()) == QStringList{QStringLiteral("Process ") + pid};
  }));
  EXPECT_EQ(details(rail->pinnedEntries()), QStringList{pid});

  // After these two toggles only rows[1] is still pinned, and the pid filter hides it. The section
  // is left with no entries, so its placeholder shows.
  service->togglePin(rows[2]);
  service->togglePin(rows[3]);
  EXPECT_TRUE(waitUntil([&] { return rail->pinnedEmptyShown(); }));
}

// A selection by pointer ends the find box's hold on the focus wherever it is made: after a click
// on a pinned chip or a rail entry, the table has the keyboard focus and Down moves on from there.
TEST_F(ChromeLiveTest, AChipOrRailEntryClickEndsTheFindFieldsHold) {
  std::vector<std::int64_t> pids;
  for (int i = 0; i < 2; ++i) {
    pids.push_back(startChild(QStringLiteral("sleep"), {kTag}).processId());
  }
  service->setFilter(kTag);
  std::vector<ProcessIdentity> rows = rowsOf(pids);
  ASSERT_EQ(rows.size(), 2u);
  for (const ProcessIdentity& id : rows) service->togglePin(id);
  // Both the table's pinned chips and the rail's pinned entries must list the two children before
  // either kind of target is clicked.
  PinnedProcessStrip* strip = screen->table()->pinnedStrip();
  ASSERT_TRUE(
      waitUntil([&] { return strip->chips().size() == 2 && rail->pinnedEntries().size() == 2; }));
  ProcessTreeTableView* table = screen->table()->tableView();
  auto* overlay = static_cast<TreeSearchOverlay*>(screen->table()->treeSearchOverlay());
  QLineEdit* field = overlay->field()->lineEdit();

  // Each poll may rebuild the chips and the entries (and reorder them): the one for the second
  // child is looked up when it is clicked.
  const auto chipOf = [&](const ProcessIdentity& id) -> QWidget* {
    // Chips and strip entries are paired by index. The loop stops at the shorter of the two lists
    // in case they differ in length while the strip rebuilds.
    const QList<KsChip*> chips = strip->chips();
    const std::vector<PinnedChipEntry>& entries = strip->entries();
    for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(chips.size()); ++i) {
      if (entries[i].identity == id) return chips[static_cast<qsizetype>(i)];
    }
    return nullptr;
  };
  const auto entryOf = [&](const ProcessIdentity& id) -> QWidget* {
    // Rail entries are matched by their detail, which holds the pid.
    for (RailInfoButton* entry : rail->pinnedEntries()) {
      if (entry->detail() == QString::number(id.pid)) return entry;
    }
    return nullptr;
  };
  const struct {
    const char* label;
    std::function<QWidget*(const ProcessIdentity&)> target;
  } cases[] = {
      {"pinned chip", chipOf},
      {"rail entry", entryOf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts with the first child selected. Ctrl+F then opens the find field and typing
    // sets the tree search, so the field holds the focus before the click.
    service->selectProcess(rows[0]);
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("sleep"));
    ASSERT_TRUE(waitUntil([&] { return service->treeView().value()->treeSearch == "sleep"; }));

    QWidget* target = nullptr;
    // The target is looked up again inside the poll, because a rebuild between polls would leave
    // an earlier pointer to a deleted widget.
    ASSERT_TRUE(waitUntil([&] { return (target = c.target(rows[1])) != nullptr; }))
        << "no entry for pid " << rows[1].pid;
    QTest::mouseClick(target, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return service->selectedIdentity().value() == rows[1]; }));
    // The focus must reach the table and still be there after a few more event passes, so a late
    // focus change back to the field would fail the case.
    ASSERT_TRUE(waitUntil([&] { return table->hasFocus(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(table->hasFocus());
    EXPECT_FALSE(field->hasFocus());
    // The key goes to whichever widget has the focus. The selection moves off rows[1] only if the
    // table really received it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return service->selectedIdentity().value() != rows[1]; }));

    // Escape clears the tree search, so the next case starts again from an empty field.
    QTest::keyClick(table, Qt::Key_Escape);  // ends the search for the next case
    ASSERT_TRUE(waitUntil([&] { return service->treeView().value()->treeSearch.isEmpty(); }));
  }
}

TEST_F(ChromeLiveTest, SelectionRepaintsOnlyTheEntriesWhoseFlagFlips) {
  std::vector<std::int64_t> pids;
  for (int i = 0; i < 3; ++i) {
    pids.push_back(startChild(QStringLiteral("sleep"), {kTag}).processId());
  }
  service->setFilter(kTag);
  std::vector<ProcessIdentity> rows = rowsOf(pids);
  ASSERT_EQ(rows.size(), 3u);
  for (const ProcessIdentity& id : rows) service->togglePin(id);
  ASSERT_TRUE(waitUntil([&] { return rail->pinnedEntries().size() == 3; }));
  // What the section is built from: the pinned rows' identities, names and icons in row order. A
  // poll that changes it (an icon that arrives, rows that trade places) rebuilds the section on
  // its own, and the measurement is taken again.
  const auto sectionKey = [&] {
    // The key lists the pid, start time, name and icon of each pinned row that has a record, in
    // row order. Two equal keys mean the section was built from the same input.
    QStringList key;
    const ProcessTreeViewPtr view = service->treeView().value();
    for (const ProcessTreeRow& row : view->rows) {
      if (row.record && view->pinnedIdentities.contains(row.identity)) {
        key << QStringLiteral("%1 %2 %3 %4")
                   .arg(row.identity.pid)
                   .arg(row.identity.startTimeUnixMs)
                   .arg(row.record->name, row.iconUri.value_or(QString()));
      }
    }
    return key;
  };
  using Entries = std::vector<QPointer<RailInfoButton>>;
  // QPointer entries turn null when their widget is deleted, so a later rebuild of the section can
  // be detected.
  const auto entriesNow = [&] {
    Entries entries;
    for (RailInfoButton* entry : rail->pinnedEntries()) entries.emplace_back(entry);
    return entries;
  };
  // True when any remembered entry has been deleted, meaning the section was rebuilt since it was
  // captured.
  const auto anyGone = [](const Entries& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.isNull(); });
  };
  // The entry for `id` among `entries` (the pid is its detail).
  const auto entryOf = [](const Entries& entries, const ProcessIdentity& id) -> RailInfoButton* {
    // Matches an entry by its pid detail and skips entries that are already deleted.
    for (const QPointer<RailInfoButton>& entry : entries) {
      if (entry && entry->detail() == QString::number(id.pid)) return entry;
    }
    return nullptr;
  };
  // Each attempt measures one selection change. If a poll changes the section key in between, the
  // rebuild would spoil the counts, so the attempt restarts, up to 20 times.
  for (int attempt = 1;; ++attempt) {
    ASSERT_LE(attempt, 20) << "every poll changed the pinned rows";
    // Queued work is drained first, so the key and the entries describe a settled section.
    ASSERT_TRUE(runQueuedWork());
    const QStringList key = sectionKey();
    const Entries entries = entriesNow();
    ASSERT_EQ(entries.size(), 3u);
    RailInfoButton* first = entryOf(entries, rows[0]);
    RailInfoButton* second = entryOf(entries, rows[1]);
    RailInfoButton* third = entryOf(entries, rows[2]);
    ASSERT_TRUE(first && second && third);
    // The test waits for the first entry's dot animation to finish, so its later repaints do not
    // count against the measurement.
    service->selectProcess(rows[0]);
    ASSERT_TRUE(waitUntil(
        [&] { return anyGone(entries) || (first->isSelected() && first->dotProgress() == 1); }));
    ASSERT_TRUE(runQueuedWork());
    if (sectionKey() != key) continue;
    ASSERT_FALSE(anyGone(entries)) << "the section was rebuilt";
    // applyCount and the third entry's paint count are the baseline that the selection change
    // below is compared against.
    const int applies = rail->selectionBuilder().applyCount();
    const int thirdPaints = third->paintCount();

    // Moving the selection from the first row to the second flips two flags, so the builder must
    // apply exactly two changes and the untouched third entry must not repaint.
    service->selectProcess(rows[1]);
    ASSERT_TRUE(waitUntil([&] {
      return anyGone(entries) || (second->isSelected() && second->dotProgress() == 1 &&
                                  !first->isSelected() && first->dotProgress() == 0);
    }));
    ASSERT_TRUE(runQueuedWork());
    if (sectionKey() != key) continue;
    ASSERT_FALSE(anyGone(entries)) << "the section was rebuilt";
    // The same entry pointers as before prove the change was applied in place and did not rebuild
    // the section.
    EXPECT_EQ(entriesNow(), entries) << "the section was rebuilt";
    EXPECT_EQ(rail->selectionBuilder().applyCount(), applies + 2);
    EXPECT_EQ(third->paintCount(), thirdPaints);
    EXPECT_FALSE(third->isSelected());
    break;
  }
}

TEST_F(ChromeLiveTest, FiltersSectionAndFooterFollowSettingsAndLock) {
  // With no saved filters the section shows its placeholder, and the footer shows the polling
  // interval.
  EXPECT_TRUE(rail->filtersEmptyShown());
  EXPECT_EQ(rail->footerText(), QStringLiteral("polling · 250 ms"));
  // Two tagged sleepers give the kTag filter a match count of 2, which its entry shows as detail.
  for (int i = 0; i < 2; ++i) startChild(QStringLiteral("sleep"), {kTag});
  const QStringList filters{QStringLiteral("a1"), kTag, QStringLiteral("c3"), QStringLiteral("d4"),
                            QStringLiteral("e5")};
  // Five filters are saved, but only the first four are listed, in the saved order.
  await(settings->updateSavedFilters(filters));
  EXPECT_TRUE(waitUntil([&] {
    const auto entries = rail->filterEntries();
    return labels(entries) == filters.mid(0, 4) && entries[1]->detail() == QStringLiteral("2");
  })) << details(rail->filterEntries()).join(u',').toStdString();
  EXPECT_FALSE(rail->filtersEmptyShown());
  // A click on an entry makes its text the service's filter.
  QTest::mouseClick(rail->filterEntries()[2], Qt::LeftButton);
  EXPECT_EQ(service->filter().value(), QStringLiteral("c3"));

  EXPECT_TRUE(rail->liveDot()->isLive());
  // Freezing turns the live dot from live to locked, and a second toggle turns it back.
  service->toggleFrozen();
  EXPECT_TRUE(waitUntil([&] { return rail->liveDot()->isLocked() && !rail->liveDot()->isLive(); }));
  service->toggleFrozen();
  EXPECT_TRUE(waitUntil([&] { return rail->liveDot()->isLive() && !rail->liveDot()->isLocked(); }));

  // The locale is changed on the whole screen, and the rail's footer must follow in German.
  screen->setLocale(localeFor(AppLocalization::german));
  EXPECT_TRUE(waitUntil([&] { return rail->footerText() == QStringLiteral("Abfrage · 250 ms"); }));
}

// Runs the snapshot entry's context menu item `index` (0 export, 1 delete).
void runMenuItem(SnapshotRailButton* entry, int index) {
  // A mouse context-menu event at (10, 10) makes the entry open its KsMenu as a child. The menu is
  // then found by searching the entry's children.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          entry->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(entry, &event);
  auto* menu = entry->findChild<KsMenu*>();
  ASSERT_NE(menu, nullptr);
  // The menu must hold exactly two actions, and the second must be marked destructive.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(KsMenu::isDestructive(menu->actions()[1]), true);
  // The action is triggered directly, without a click on the menu, and the menu is closed
  // afterwards.
  menu->actions()[index]->trigger();
  menu->close();
}

TEST_F(ChromeLiveTest, SnapshotTakenExportedDeletedAndLiveEntryReturns) {
  // The test waits until the live list has processes, so the snapshot taken below has a count
  // above zero.
  ASSERT_TRUE(waitUntil([&] { return !service->treeView().value()->snapshot->processes.empty(); }));
  QTest::mouseClick(rail->takeSnapshotButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return rail->snapshotEntries().size() == 1; }));
  SnapshotEntryPtr saved = service->savedSnapshots().value()->front();
  SnapshotRailButton* entry = rail->snapshotEntries().front();
  // The entry's label is the snapshot's generation time as formatUnixMs renders it, and its detail
  // is the saved process count.
  EXPECT_EQ(entry->label(), formatUnixMs(saved->generatedAtUnixMs));
  EXPECT_EQ(entry->detail(), QString::number(saved->processCount));
  EXPECT_GT(saved->processCount, 0);

  const QString target = directory.filePath(QStringLiteral("exported.json"));
  dialogs.answer = target;
  runMenuItem(entry, 0);
  EXPECT_TRUE(waitUntil([&] { return QFileInfo(target).isFile(); }));
  // The notice history must hold the export message, with the path wrapped in isolate marks.
  EXPECT_TRUE(waitUntil([&] {
    return screen->notices()->history().contains(QStringLiteral("Exported \u2068") + target +
                                                 QStringLiteral("\u2069"));
  })) << screen->notices()->history().join(u',').toStdString();

  // Deleting removes both the entry and the snapshot file on disk.
  runMenuItem(entry, 1);
  EXPECT_TRUE(waitUntil([&] { return rail->snapshotEntries().isEmpty(); }));
  EXPECT_FALSE(QFileInfo::exists(saved->path));

  // A new snapshot is taken and loaded by a click on its entry, which moves the selection away
  // from the live entry.
  QTest::mouseClick(rail->takeSnapshotButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return rail->snapshotEntries().size() == 1; }));
  QTest::mouseClick(rail->snapshotEntries().front(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] {
    return rail->snapshotEntries().size() == 1 && rail->snapshotEntries().front()->isSelected() &&
           !rail->liveEntry()->isSelected();
  }));
  // A click on the live entry selects it again, while the snapshot entry stays listed but
  // unselected.
  QTest::mouseClick(rail->liveEntry(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] {
    return rail->liveEntry()->isSelected() && !rail->snapshotEntries().isEmpty() &&
           !rail->snapshotEntries().front()->isSelected();
  }));
}

}  // namespace
}  // namespace kestrune::app
