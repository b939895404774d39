/*
 * Drives the toolbar against a process service: its status line counting processes, the trimmed
 * filter field, saved filters, the polling menu, the tree lock, focus passing from the table to
 * the filter field, and the search option toggles. One test builds a Toolbar over a
 * RecordingProcessService and publishes hand-made tree views. The rest use the ChromeLiveTest
 * fixture's toolbar, service, settings and screen. Changes reach the widgets asynchronously, so
 * checks poll with waitUntil instead of reading right after an action.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>

#include "app/components/ks_button.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_popup_button.h"
#include "app/components/ks_search_field.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "chrome_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

using ToolbarTest = ChromeLiveTest;

// The count a live toolbar should show: snapshot processes plus rows marked terminated, so 6
// processes and 3 ended rows give "9 processes"; rows hidden by a filter still count through the
// snapshot.
QString expectedStatus(const ProcessTreeView& view) {
  const auto ended = std::count_if(view.rows.begin(), view.rows.end(), [](const auto& row) {
    return row.changeMarker == ProcessChangeMarker::terminated;
  });
  return QStringLiteral("%1 processes")
      .arg(static_cast<qsizetype>(view.snapshot->processes.size()) + ended);
}

// Live, the count describes the rows the table shows: the snapshot's processes and the rows of
// processes that just ended (listed until the next applied poll, also when the tree was frozen
// meanwhile); "queued" counts the processes of the newest held-back poll, what unfreezing brings.
// A saved snapshot shown counts its own records.
TEST(ToolbarStatusTest, CountsTheProcessesTheTableShows) {
  QTemporaryDir directory;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("s.ini")));
  RecordingProcessService service;
  // The English locale fixes the status wording compared below.
  Toolbar toolbar(service, *settings, [] {});
  toolbar.setLocale(localeFor(AppLocalization::english));
  // live processes are both snapshot records and rows, ended adds terminated rows only, and queued
  // is the process count of the held-back poll.
  const struct {
    const char* label;
    int live;
    int ended;
    bool frozen;
    std::int64_t queued;
    bool saved;
    const char* status;
  } cases[] = {
      {"live", 6, 0, false, 0, false, "6 processes"},
      {"three just ended", 6, 3, false, 0, false, "9 processes"},
      {"frozen right after three ended", 6, 3, true, 0, false, "9 processes"},
      {"frozen, three ended since: kept, queued", 9, 0, true, 6, false, "9 processes - queued 6"},
      // A saved snapshot: the dimmed rows are live processes it does not hold; its count is the
      // one its rail entry shows.
      {"saved snapshot beside three live processes it lacks", 6, 3, false, 0, true, "6 processes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the saved case sets a loaded snapshot path; every other case resets it to none, so one
    // case's path cannot carry into the next.
    service.loadedSnapshotPath().set(c.saved ? std::optional<QString>(QStringLiteral("/s.json"))
                                             : std::nullopt);
    auto view = makeTreeView(0);
    // A copy of the empty snapshot, filled below, so the shared empty one is left untouched.
    auto snapshot = std::make_shared<ProcessSnapshot>(*ProcessSnapshot::empty());
    for (int pid = 1; pid <= c.live; ++pid) {
      view->rows.push_back(makeTreeRow({.pid = pid}));
      // Each live row's record also goes into the snapshot, keeping rows and snapshot processes
      // matched one to one.
      snapshot->processes.push_back(view->rows.back().record);
    }
    for (int i = 0; i < c.ended; ++i) {
      // Ended rows take pids from 100 up, apart from the live pids, and are never added to the
      // snapshot.
      view->rows.push_back(
          makeTreeRow({.pid = 100 + i, .marker = ProcessChangeMarker::terminated}));
    }
    view->snapshot = snapshot;
    // A pending snapshot is flagged only when something is queued; the last field stays false in
    // every case.
    view->treeLockState = {c.frozen, c.queued > 0, c.queued, false};
    service.publish(view);
    // The toolbar updates after the publish, hence the wait; on failure the actual status text is
    // printed.
    EXPECT_TRUE(waitUntil([&] { return toolbar.statusText() == c.status; }))
        << toolbar.statusText().toStdString();
  }
}

TEST_F(ToolbarTest, TypedBlanksStayUntilTheTrimmedFilterChanges) {
  KsSearchField* field = toolbar->searchField();
  QLineEdit* edit = field->lineEdit();
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("   "));
  QCoreApplication::processEvents();
  // A field of blanks publishes the empty filter: no clear button, nothing to save.
  EXPECT_EQ(service->filter().value(), QString());
  EXPECT_EQ(edit->text(), QStringLiteral("   "));
  EXPECT_FALSE(field->clearButtonShown());
  EXPECT_FALSE(toolbar->saveFilterButton()->isPressable());

  // "ab c" trims to itself, so it is published unchanged and the clear and save buttons appear.
  edit->clear();
  QTest::keyClicks(edit, QStringLiteral("ab c"));
  ASSERT_TRUE(waitUntil([&] {
    return service->filter().value() == QStringLiteral("ab c") && field->clearButtonShown() &&
           toolbar->saveFilterButton()->isPressable();
  }));
  QTest::keyClick(edit, Qt::Key_Backspace);
  // "ab " trims to "ab", which differs from "ab c": the field takes the published text.
  EXPECT_TRUE(waitUntil([&] { return edit->text() == QStringLiteral("ab"); }));
  // The cursor lands at the end of the replaced text, after "ab".
  EXPECT_EQ(edit->cursorPosition(), 2);
  QTest::keyClicks(edit, QStringLiteral(" "));
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->text(), QStringLiteral("ab ")) << "a typed blank is kept while the trim is equal";

  // The clear button empties the field and the published filter together.
  QTest::mouseClick(field->clearButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return edit->text().isEmpty() && !field->clearButtonShown(); }));
  EXPECT_EQ(service->filter().value(), QString());
}

TEST_F(ToolbarTest, SavedFiltersAreSavedReplacedAndPicked) {
  // With no saved filters the picker is hidden and a 40-pixel blank holds its slot between the
  // save button and the lock button.
  EXPECT_FALSE(toolbar->savedFiltersButton()->isVisible());
  QWidget* blank = toolbar->savedFiltersBlank();
  EXPECT_TRUE(blank->isVisible());
  EXPECT_EQ(blank->width(), 40);
  EXPECT_GT(blank->x(), toolbar->saveFilterButton()->x());
  EXPECT_LT(blank->x(), toolbar->lockButton()->x());

  // await returns once the settings hold the two filters.
  await(settings->updateSavedFilters({QStringLiteral("chrome"), QStringLiteral("bash")}));
  service->setFilter(QStringLiteral("Chrome"));
  ASSERT_TRUE(waitUntil([&] { return toolbar->saveFilterButton()->isPressable(); }));
  // Saving "Chrome" while "chrome" is stored replaces that entry in place, as the expected list
  // shows, rather than adding a third.
  QTest::mouseClick(toolbar->saveFilterButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] {
    return settings->settings().value()->savedFilters ==
           QStringList{QStringLiteral("Chrome"), QStringLiteral("bash")};
  }));
  ASSERT_TRUE(waitUntil([&] { return toolbar->savedFiltersButton()->isVisible(); }));
  EXPECT_FALSE(blank->isVisible());
  QCoreApplication::processEvents();
  // Once shown, the picker takes the blank's place 34 pixels left of the lock button, with the
  // same size, and its face is 28 by 28 at its origin.
  EXPECT_EQ(toolbar->savedFiltersButton()->geometry(),
            toolbar->lockButton()->geometry().translated(-34, 0));
  EXPECT_EQ(toolbar->savedFiltersButton()->face()->geometry(), QRect(0, 0, 28, 28));

  toolbar->savedFiltersButton()->showMenu();
  // The menu is built on demand, so the test waits until it exists.
  ASSERT_TRUE(waitUntil([&] { return toolbar->savedFiltersButton()->menu() != nullptr; }));
  const auto rows = toolbar->savedFiltersButton()->menu()->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1]->entry().label, QStringLiteral("bash"));
  // Picking a row copies its label into the field with the cursor at the end and publishes it as
  // the filter.
  rows[1]->pick();
  QLineEdit* edit = toolbar->searchField()->lineEdit();
  EXPECT_TRUE(waitUntil([&] { return edit->text() == QStringLiteral("bash"); }));
  EXPECT_EQ(edit->cursorPosition(), 4);
  EXPECT_EQ(service->filter().value(), QStringLiteral("bash"));
  // Filtered at once: the rows are fewer than the snapshot's records.
  EXPECT_TRUE(waitUntil([&] {
    const ProcessTreeViewPtr view = service->treeView().value();
    return view->rows.size() < view->snapshot->processes.size();
  }));
}

TEST_F(ToolbarTest, PollingFaceShowsAnyStoredIntervalAndTheMenuOffersFour) {
  // The stored interval is shown even when the menu does not offer it: 250 and 750 are not among
  // the four choices.
  EXPECT_EQ(toolbar->pollingFace()->label(), QStringLiteral("250 ms"));
  await(settings->updatePollingIntervalMs(750));
  EXPECT_TRUE(
      waitUntil([&] { return toolbar->pollingFace()->label() == QStringLiteral("750 ms"); }));
  toolbar->pollingButton()->showMenu();
  ASSERT_TRUE(waitUntil([&] { return toolbar->pollingButton()->menu() != nullptr; }));
  QStringList offered;
  for (auto* row : toolbar->pollingButton()->menu()->rows()) offered << row->entry().label;
  EXPECT_EQ(offered, (QStringList{QStringLiteral("500 ms"), QStringLiteral("1000 ms"),
                                  QStringLiteral("2000 ms"), QStringLiteral("5000 ms")}));
  // Row 2 is "2000 ms"; picking it stores 2000 in the settings, and the face follows the stored
  // value.
  toolbar->pollingButton()->menu()->rows()[2]->pick();
  EXPECT_TRUE(waitUntil([&] { return settings->settings().value()->pollingIntervalMs == 2000; }));
  EXPECT_TRUE(
      waitUntil([&] { return toolbar->pollingFace()->label() == QStringLiteral("2000 ms"); }));
}

TEST_F(ToolbarTest, StatusCountsRecordsAndTheLockAppliesTheHeldBackSnapshot) {
  // A filter nothing matches empties the rows but not the snapshot, so the status must still count
  // snapshot records, as expectedStatus does.
  service->setFilter(QStringLiteral("no-process-is-called-this-xq"));
  ASSERT_TRUE(waitUntil([&] {
    const ProcessTreeViewPtr view = service->treeView().value();
    return view->rows.empty() && !view->snapshot->processes.empty() &&
           toolbar->statusText() == expectedStatus(*view);
  })) << toolbar->statusText().toStdString();

  EXPECT_FALSE(toolbar->lockButton()->isActive());
  EXPECT_EQ(toolbar->lockButton()->toolTip(), plainToolTip(QStringLiteral("Lock process tree")));
  // The first click freezes the tree, so later polls are held back instead of applied.
  QTest::mouseClick(toolbar->lockButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return service->treeView().value()->treeLockState.frozen; }))
      << "the lock button did not freeze the tree";
  // Once a poll is held back, the status appends " - queued " and that poll's process count.
  ASSERT_TRUE(waitUntil([&] {
    const ProcessTreeViewPtr view = service->treeView().value();
    return view->treeLockState.hasPendingSnapshot &&
           toolbar->statusText() == expectedStatus(*view) + QStringLiteral(" - queued ") +
                                        QString::number(view->treeLockState.pendingProcessCount);
  })) << toolbar->statusText().toStdString();
  EXPECT_TRUE(toolbar->lockButton()->isActive());
  EXPECT_EQ(toolbar->lockButton()->currentIcon(), QStringLiteral("outlined/lock"));
  EXPECT_EQ(toolbar->lockButton()->toolTip(), plainToolTip(QStringLiteral("Unlock process tree")));

  // The second click unfreezes the tree, and the queued suffix disappears from the status.
  QTest::mouseClick(toolbar->lockButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] {
    const ProcessTreeViewPtr view = service->treeView().value();
    return !view->treeLockState.frozen && !toolbar->lockButton()->isActive() &&
           !toolbar->statusText().contains(QStringLiteral("queued"));
  }));

  // The locale set on the screen reaches the toolbar, whose status switches to the German wording.
  screen->setLocale(localeFor(AppLocalization::german));
  EXPECT_TRUE(
      waitUntil([&] { return toolbar->statusText().endsWith(QStringLiteral(" Prozesse")); }));
}

// After a row click, a click on the filter field gives it the keys: typing filters, it does not
// start the table's find.
TEST_F(ToolbarTest, AClickOnTheFilterFieldTakesTheKeysFromTheTable) {
  ProcessTreeTableView* table = screen->table()->tableView();
  ASSERT_TRUE(
      waitUntil([&] { return screen->table()->showsTable(); }, testing::liveDeadlineMs(60000)))
      << "the first capture was not shown";
  // A click 10 pixels into column 1 of the first row gives the table focus, as a row click does.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    QPoint(table->columnViewportPosition(1) + 10, 10));
  ASSERT_TRUE(waitUntil([&] { return table->hasFocus(); }));
  QLineEdit* field = toolbar->searchField()->lineEdit();
  // The click lands inside the field near its left edge, at half its height.
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(10, field->height() / 2));
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  // Keys go to whichever widget has focus, so the filter only changes if focus really moved to the
  // field.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sleep"));
  EXPECT_TRUE(waitUntil([&] { return service->filter().value() == QStringLiteral("sleep"); }));
  // The table's find stays empty and its overlay hidden: the typed keys did not start a tree
  // search.
  EXPECT_TRUE(service->treeView().value()->treeSearch.isEmpty());
  EXPECT_FALSE(screen->table()->treeSearchOverlay()->isVisible());
}

TEST_F(ToolbarTest, TogglesFollowTheSearchOptions) {
  KsIconButton* matchCase = toolbar->matchCaseButton();
  KsIconButton* wholeWord = toolbar->wholeWordButton();
  // The outlined icon marks the option as off and the filled one as on, as the lines below check.
  EXPECT_EQ(matchCase->currentIcon(), QStringLiteral("outlined/abc"));
  QTest::mouseClick(matchCase, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return matchCase->isActive(); }));
  EXPECT_EQ(matchCase->currentIcon(), QStringLiteral("filled/abc"));
  // The pressed button sets the service's matchCase search option.
  EXPECT_TRUE(service->searchOptions().value()->matchCase);
  QTest::mouseClick(wholeWord, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return wholeWord->isActive(); }));
  // Turning match case off leaves whole word on, so each toggle changes only its own option.
  QTest::mouseClick(matchCase, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return !matchCase->isActive(); }));
  EXPECT_TRUE(wholeWord->isActive());
}

}  // namespace
}  // namespace kestrune::app
