/*
 * Exercises the process table's keyboard and mouse behaviour on the live process and settings
 * services: type-to-search and the find box, how focus moves between the table, its field and a
 * filter, the scroll offset and hover while rows come and go, the row and column menus, the
 * preferences dialog's controls, and the header's column moves and resizes. TableInteractionTest
 * starts the real screen, waits for the first capture and for the table's focus, and puts in a
 * recording timer source and a plain QLineEdit for the toolbar. Its tests act through QTest and
 * read the results back from the service's published tree view and settings, mostly by polling
 * with waitUntil. The later tests build menus, dialogs and widgets on their own over
 * RecordingProcessService and a settings service on a temporary file, and check titles,
 * enablement, sent signals, and painted pixels or pens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>

#include "app/bridge/core_lib.h"
#include "app/components/ks_button.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_menu.h"
#include "app/components/ks_search_field.h"
#include "app/components/ks_switch.h"
#include "app/l10n/l10n.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/preferences/column_preferences.h"
#include "app/screens/process_explorer_screen/preferences/preferences_dialog.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/table/process_row_menu.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_table_header.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/table/table_key_handler.h"
#include "app/screens/process_explorer_screen/table/tree_search_overlay.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "explorer_test_support.h"
#include "live_explorer_fixture.h"
#include "painted_texts.h"

namespace kestrune::app {
namespace {

using namespace testing;

// A search starts on printable text alone. Shift is allowed, since it only gives the capital;
// Control, Alt and Meta are not. Empty text, carriage return, DEL (0x7f) and ESC (0x1b) are
// refused, while a non-ASCII letter such as "ü" is accepted.
TEST(TreeSearchCharacterTest, AcceptsPrintableTextWithoutCommandModifiers) {
  struct Case {
    QString text;
    Qt::KeyboardModifiers modifiers;
    bool expected;
  };
  const Case cases[] = {
      {"a", Qt::NoModifier, true},
      {"A", Qt::ShiftModifier, true},
      {" ", Qt::NoModifier, true},
      {"", Qt::NoModifier, false},
      {"a", Qt::ControlModifier, false},
      {"a", Qt::AltModifier, false},
      {"a", Qt::MetaModifier, false},
      {"\r", Qt::NoModifier, false},
      {"\x7f", Qt::NoModifier, false},
      {"\x1b", Qt::NoModifier, false},
      {QString::fromUtf8("ü"), Qt::NoModifier, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTreeSearchCharacter(c.text, c.modifiers), c.expected) << c.text.toStdString();
  }
  // The last whole character goes: "a😀" becomes "a" although the emoji takes two UTF-16 units. An
  // empty string stays empty.
  EXPECT_EQ(withoutLastCharacter(QString::fromUtf8("a😀")), QStringLiteral("a"));
  EXPECT_EQ(withoutLastCharacter(QStringLiteral("ab")), QStringLiteral("a"));
  EXPECT_EQ(withoutLastCharacter(QString()), QString());
}

// Remembers every period the service polls with, on real Qt timers.
class RecordingTimerSource final : public TimerSource {
 public:
  // Each interval is recorded in milliseconds before it is handed to the real Qt timer source, so
  // the polling still runs; tests look for a given value among the periods.
  std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool periodic,
                                     std::function<void()> callback) override {
    periods.push_back(interval.count());
    return qt.start(interval, periodic, std::move(callback));
  }
  // The real timer source that does the work.
  QtTimerSource qt;
  // Every interval requested so far, in order of request.
  std::vector<qint64> periods;
};

// The screen on the real process and settings services over the real core.
class TableInteractionTest : public LiveExplorerTest {
 protected:
  void SetUp() override {
    LiveExplorerTest::SetUp();
    // When the base SetUp failed fatally the screen may be missing, so the waits below are
    // skipped.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return screen->table()->showsTable(); }))
        << "the first capture of " << testing::processesNow() << " processes was not shown";
    // The table takes the keyboard focus by itself once the window opens: nothing is clicked.
    ASSERT_TRUE(waitUntil([&] { return view()->hasFocus(); }))
        << "the table did not take the focus";
  }

  // The fixture hands this recording source to the live services instead of the default timers.
  std::shared_ptr<TimerSource> timerSource() override { return timers; }
  ExplorerScreenParts screenParts() override {
    // Stands in for the toolbar's filter, which takes the focus on a click only.
    return {.toolbar = [this](ProcessExplorerScreen&) -> QWidget* {
      // With ClickFocus the line edit takes focus from a click or an explicit setFocus only, so
      // neither Tab nor the table's own focus handling moves the focus into it.
      filterBox = new QLineEdit;
      filterBox->setFocusPolicy(Qt::ClickFocus);
      return filterBox;
    }};
  }

  // The screen's table view, which receives the keys in these tests.
  ProcessTreeTableView* view() const { return screen->table()->tableView(); }
  TreeSearchOverlay* overlay() const {
    // The search overlay is taken from the table and cast to its known type; the casts rely on the
    // table creating a TreeSearchOverlay.
    return static_cast<TreeSearchOverlay*>(screen->table()->treeSearchOverlay());
  }
  QLineEdit* field() const { return overlay()->field()->lineEdit(); }
  // Dereferences the service's currently published tree view. It is read afresh on each call, so
  // waits see every new poll.
  const ProcessTreeView& tree() const { return *service->treeView().value(); }
  // Compares the search that the service applied, not the field's text, so it confirms the query
  // reached the service.
  bool queryIs(const QString& query) const { return tree().treeSearch == query; }

  // Shared with the fixture base through timerSource(), so
  // PreferencesSliderChangesThePollingPeriod can read the periods.
  std::shared_ptr<RecordingTimerSource> timers = std::make_shared<RecordingTimerSource>();
  // Set when the screen builds its toolbar part; null before that.
  QLineEdit* filterBox = nullptr;
};

TEST_F(TableInteractionTest, TypingSearchesWithoutTakingFocusAndEscapeBacksOut) {
  // A child process is started so that the query "sle" has a match.
  startChild();
  // The keys go to the table, not the field: the box opens and mirrors the text while the focus
  // stays on the table.
  QTest::keyClicks(view(), QStringLiteral("sle"));
  ASSERT_TRUE(waitUntil([&] { return queryIs("sle") && overlay()->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return field()->text() == "sle"; }));
  EXPECT_FALSE(field()->hasFocus());
  EXPECT_TRUE(view()->hasFocus());
  // The first match is current, so the counter reads "1/" followed by the match count.
  ASSERT_TRUE(waitUntil([&] { return tree().treeSearchMatchIndex == 0; }));
  EXPECT_TRUE(overlay()->counter()->text().startsWith("1/"));

  const auto selected = tree().selectedIdentity;
  // Down still moves the selection while the search is open.
  QTest::keyClick(view(), Qt::Key_Down);
  EXPECT_TRUE(waitUntil([&] { return tree().selectedIdentity != selected; }));
  // Backspace on the table trims the query by one character, from "sle" to "sl".
  QTest::keyClick(view(), Qt::Key_Backspace);
  EXPECT_TRUE(waitUntil([&] { return queryIs("sl"); }));
  QTest::keyClick(view(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return queryIs("") && !overlay()->isVisible(); }));

  // Command-modified letters never search; Shift gives the capital.
  QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view(), Qt::Key_A, Qt::AltModifier);
  // A negative check needs one event turn rather than a wait: the query must still be empty after
  // the modified keys were handled.
  QCoreApplication::processEvents();
  EXPECT_TRUE(queryIs(""));
  QTest::keyClick(view(), 'A', Qt::ShiftModifier);
  EXPECT_TRUE(waitUntil([&] { return queryIs("A"); }));
  QTest::keyClick(view(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return queryIs("") && !overlay()->isVisible(); }));
}

TEST_F(TableInteractionTest, ABlankFirstShowsAnEmptyBoxUntilEscape) {
  // Space as the first key opens the box, but the query stays empty.
  QTest::keyClick(view(), Qt::Key_Space, Qt::NoModifier);
  ASSERT_TRUE(waitUntil([&] { return overlay()->isVisible(); }));
  EXPECT_TRUE(queryIs(""));
  // Enter with an empty query is not the table's.
  QTest::keyClick(view(), Qt::Key_Return);
  QCoreApplication::processEvents();
  // The box stays open after Return.
  EXPECT_TRUE(overlay()->isVisible());
  QTest::keyClick(view(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !overlay()->isVisible(); }));
}

TEST_F(TableInteractionTest, FindBoxKeysAndItsHoldOnFocus) {
  // Unlike typing, Ctrl+F opens the box and puts the focus into its field.
  QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return overlay()->isVisible() && field()->hasFocus(); }));
  // A query with no match gives the counter "0/0" and a disabled Next button.
  QTest::keyClicks(field(), QStringLiteral("zzqqxx-no-such"));
  ASSERT_TRUE(waitUntil([&] { return queryIs("zzqqxx-no-such"); }));
  EXPECT_TRUE(waitUntil([&] { return overlay()->counter()->text() == "0/0"; }));
  EXPECT_FALSE(overlay()->nextButton()->isEnabled());

  // A control the user picks keeps the focus while the box stays open.
  filterBox->setFocus(Qt::MouseFocusReason);
  // The focus is set with the mouse reason and then clicked for; the five event turns let any
  // queued focus change run before the filter is checked.
  QTest::mouseClick(filterBox, Qt::LeftButton);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(filterBox->hasFocus());
  EXPECT_TRUE(overlay()->isVisible());

  // Ctrl+F in the filter opens the box again and its field takes the focus with the text selected.
  QTest::keyClick(filterBox, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
  // The field's whole text is selected, so typing replaces the old query.
  EXPECT_EQ(field()->selectedText(), QStringLiteral("zzqqxx-no-such"));

  // Escape in the field ends the search and gives the table the focus.
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return queryIs("") && !overlay()->isVisible(); }));
  EXPECT_TRUE(view()->hasFocus());
}

TEST_F(TableInteractionTest, EnterStepsShiftEnterFocusesAndRowClicksEndTheFieldsHold) {
  // A child is started to be sure the query matches more than one row.
  startChild();
  QTest::keyClicks(view(), QStringLiteral("sle"));
  // More than one match is needed so that Return can step to index 1.
  ASSERT_TRUE(waitUntil([&] { return queryIs("sle") && tree().treeSearchMatchCount > 1; }));
  ASSERT_TRUE(waitUntil([&] { return tree().treeSearchMatchIndex == 0; }));
  // In the table, Return steps to the next match.
  QTest::keyClick(view(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return tree().treeSearchMatchIndex == 1; }));
  // In the table, Shift+Return focuses the subtree of the current match instead of stepping back.
  QTest::keyClick(view(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(waitUntil([&] { return tree().focusRoot.has_value(); }));
  // The first Escape ends the search and the second leaves the focused subtree, in that order.
  QTest::keyClick(view(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return queryIs("") && !overlay()->isVisible(); }));
  QTest::keyClick(view(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !tree().focusRoot.has_value(); }));

  // With a query, a row click moves the focus to the table and keeps the box.
  QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
  QTest::keyClicks(field(), QStringLiteral("sle"));
  ASSERT_TRUE(waitUntil([&] { return queryIs("sle"); }));
  // A point inside column 1, halfway down the first row.
  const QPoint row(view()->columnViewportPosition(1) + 10, ProcessTreeTableView::kRowHeight / 2);
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, row);
  EXPECT_TRUE(waitUntil([&] { return view()->hasFocus(); }));
  // After five more event turns the table must still hold the focus it took from the click.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(view()->hasFocus());
  EXPECT_TRUE(overlay()->isVisible());

  // With the field empty, a row click closes the box.
  QTest::keyClick(view(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return queryIs("") && !overlay()->isVisible(); }));
  QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus() && overlay()->isVisible(); }));
  // The same row click with an empty field closes the box as well as focusing the table.
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, row);
  EXPECT_TRUE(waitUntil([&] { return view()->hasFocus() && !overlay()->isVisible(); }));
}

TEST_F(TableInteractionTest, TheFieldStepsWithEnterAndKeepsTheFocusAcrossPolls) {
  startChild();
  QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
  QTest::keyClicks(field(), QStringLiteral("sle"));
  ASSERT_TRUE(waitUntil([&] { return queryIs("sle") && tree().treeSearchMatchCount > 1; }));
  ASSERT_TRUE(waitUntil([&] { return tree().treeSearchMatchIndex == 0; }));
  // In the field, Return steps forward and Shift+Return steps back, so no subtree focus is set.
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return tree().treeSearchMatchIndex == 1; }));
  QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(waitUntil([&] { return tree().treeSearchMatchIndex == 0; }));
  EXPECT_FALSE(tree().focusRoot.has_value());

  // Two polls later (the live service publishes every second) the field still holds the focus.
  const ProcessTreeViewPtr first = service->treeView().value();
  ASSERT_TRUE(waitUntil([&] { return service->treeView().value() != first; })) << "no poll came";
  const ProcessTreeViewPtr second = service->treeView().value();
  ASSERT_TRUE(waitUntil([&] { return service->treeView().value() != second; }))
      << "no second poll came";
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The field keeps both its focus and its text across the polls.
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(field()->text(), QStringLiteral("sle"));
}

// The user scrolls away from the selected row; children that start and end change the number of
// rows, and the view stays where the user put it. The filter keeps the rows to the test's children
// and their ancestors, so other processes of the machine do not matter.
TEST_F(TableInteractionTest, ASelectedRowScrolledAwayStaysAwayWhileChildrenStartAndEnd) {
  // The tag is passed to each sleep child as its argument; filtering on it keeps the rows to these
  // children.
  const QString tag = QStringLiteral("4817.61");
  // The pids of `count` new children (a killed child no longer knows its pid).
  auto start = [&](int count) {
    std::vector<std::int64_t> pids;
    for (int i = 0; i < count; ++i)
      pids.push_back(startChild(QStringLiteral("sleep"), {tag}).processId());
    return pids;
  };
  // How many of the given pids appear among the table's current rows.
  auto shown = [&](const std::vector<std::int64_t>& pids) {
    int found = 0;
    for (int row = 0; row < view()->tableModel().rowCount(); ++row) {
      const std::int64_t pid = view()->tableModel().rowAt(row)->identity.pid;
      found += static_cast<int>(std::count(pids.begin(), pids.end(), pid));
    }
    return found;
  };
  // Thirty children give enough rows to scroll by three rows and still leave room below.
  const std::vector<std::int64_t> steady = start(30);
  service->setFilter(tag);
  ASSERT_TRUE(waitUntil([&] { return shown(steady) == 30; }));

  // The top row is selected and the view scrolled three rows down: the row is out of view.
  view()->verticalScrollBar()->setValue(0);
  const ProcessIdentity top = view()->tableModel().rowAt(0)->identity;
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                    QPoint(view()->columnViewportPosition(1) + 10, 10));
  // The table shows the selection (and ran its reveal) before the user scrolls.
  ASSERT_TRUE(waitUntil([&] { return view()->tableModel().treeView()->selectedIdentity == top; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The offset stays within reach when five of the steady children end.
  const int offset = 3 * ProcessTreeTableView::kRowHeight;
  // After five steady children end, the scroll range shrinks by up to five rows. Requiring a
  // maximum of at least offset plus six rows (nine rows in all) keeps the three-row offset within
  // reach.
  ASSERT_GE(view()->verticalScrollBar()->maximum(), offset + 6 * ProcessTreeTableView::kRowHeight);
  view()->verticalScrollBar()->setValue(offset);
  ASSERT_FALSE(view()->isRowInView(top));

  // Every row count the table shows from here on, and the offset after its reveal had its turn.
  QList<int> counts{view()->tableModel().rowCount()};
  QList<int> offsets{view()->verticalScrollBar()->value()};
  // Records each new row count and, after one event turn so that the table's reveal could run, the
  // scroll value at that count.
  auto watch = [&] {
    const int count = view()->tableModel().rowCount();
    if (count != counts.back()) {
      counts << count;
      QCoreApplication::processEvents();
      offsets << view()->verticalScrollBar()->value();
    }
  };
  // Ten more children raise the row count while the offset is watched.
  const std::vector<std::int64_t> burst = start(10);
  EXPECT_TRUE(waitUntil([&] {
    watch();
    return shown(burst) == 10;
  }));
  // The ending set is the ten new children plus the first five steady ones, killed through the
  // fixture's children by pid.
  std::vector<std::int64_t> ending = burst;
  ending.insert(ending.end(), steady.begin(), steady.begin() + 5);
  for (auto& child : children) {
    if (std::count(ending.begin(), ending.end(), child->processId()) > 0) child->kill();
  }
  EXPECT_TRUE(waitUntil([&] {
    watch();
    return shown(ending) == 0;
  }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  offsets << view()->verticalScrollBar()->value();
  // At least three counts were seen: the start, after the burst and after the ends.
  EXPECT_GE(counts.size(), 3) << "the number of rows did not change";
  // At every count change and at the end the offset is still the one the user chose.
  for (int seen : offsets) EXPECT_EQ(seen, offset);
  EXPECT_EQ(tree().selectedIdentity, top);
  EXPECT_FALSE(view()->isRowInView(top));
}

// The pointer rests on a row of one of the test's children; a child listed above it ends, and then
// the wheel scrolls: each time the rows move under the still pointer and the hover wash goes to the
// row now under it.
TEST_F(TableInteractionTest, HoverFollowsTheRowsThatMoveUnderAStillPointer) {
  const QString tag = QStringLiteral("5203.17");
  std::vector<std::int64_t> pids;
  for (int i = 0; i < 30; ++i)
    pids.push_back(startChild(QStringLiteral("sleep"), {tag}).processId());
  // The row of a pid in the current model, or empty when it is not listed.
  auto rowOfPid = [&](std::int64_t pid) -> std::optional<int> {
    for (int row = 0; row < view()->tableModel().rowCount(); ++row) {
      if (view()->tableModel().rowAt(row)->identity.pid == pid) return row;
    }
    return std::nullopt;
  };
  service->setFilter(tag);
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(pids.begin(), pids.end(), [&](auto pid) { return rowOfPid(pid); });
  }));
  QWidget* viewport = view()->viewport();
  // Maps the cursor's global position into the viewport and takes the row at that point; a null
  // row gives empty.
  auto identityUnderPointer = [&]() -> std::optional<ProcessIdentity> {
    const QModelIndex index = view()->indexAt(viewport->mapFromGlobal(QCursor::pos()));
    const ProcessTreeRow* row = view()->tableModel().rowAt(index.row());
    return row != nullptr ? std::optional(row->identity) : std::nullopt;
  };

  // The pointer rests on the eighth visible child row; the child two rows above it ends.
  std::vector<int> childRows;
  for (std::int64_t pid : pids) childRows.push_back(*rowOfPid(pid));
  std::sort(childRows.begin(), childRows.end());
  const int restingRow = childRows[7];
  const QPoint pointer(view()->columnViewportPosition(1) + 10,
                       view()->rowViewportPosition(restingRow) + 18);
  ASSERT_TRUE(viewport->rect().contains(pointer));
  // The pointer itself moves there (whatever buttons earlier tests left held in QTest's state).
  QCursor::setPos(viewport->mapToGlobal(pointer));
  // Hover has settled once it names the same process as the row under the pointer.
  ASSERT_TRUE(waitUntil([&] {
    return view()->hoveredIdentity().has_value() &&
           view()->hoveredIdentity() == identityUnderPointer();
  }));
  const ProcessIdentity first = *view()->hoveredIdentity();
  // The child listed two child rows above the resting row is the one that ends.
  const std::int64_t ending = view()->tableModel().rowAt(childRows[5])->identity.pid;
  for (auto& child : children) {
    if (child->processId() == ending) child->kill();
  }
  ASSERT_TRUE(waitUntil([&] { return !rowOfPid(ending); })) << "the ended child's row stayed";
  // Event turns let the hover follow the moved rows before it is compared.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // A removed row above the pointer must shift a different process under it.
  ASSERT_NE(identityUnderPointer(), first) << "the rows did not move";
  EXPECT_EQ(view()->hoveredIdentity(), identityUnderPointer()) << "after a row went";

  // A wheel turn over the still pointer scrolls the rows under it.
  const ProcessIdentity beforeWheel = *identityUnderPointer();
  const QPoint global = viewport->mapToGlobal(pointer);
  // One wheel notch downwards (angle delta -120) is sent per poll until the row under the pointer
  // changes.
  ASSERT_TRUE(waitUntil([&] {
    QWheelEvent wheel(QPointF(pointer), QPointF(global), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    return identityUnderPointer() != beforeWheel;
  })) << "the wheel did not scroll";
  EXPECT_EQ(view()->hoveredIdentity(), identityUnderPointer()) << "after the wheel";
}

TEST_F(TableInteractionTest, TheWindowJustOpenedMovesTheSelectionWithDown) {
  // A window just opened has its focus on the table, so a single Down must move the selection.
  ASSERT_TRUE(waitUntil([&] { return tree().selectedIdentity.has_value(); }) ||
              !tree().rows.empty());
  const auto before = tree().selectedIdentity;
  QTest::keyClick(view(), Qt::Key_Down);
  EXPECT_TRUE(waitUntil([&] { return tree().selectedIdentity != before; }));
}

TEST_F(TableInteractionTest, TerminateFromTheRowMenuEndsTheChild) {
  // The child is filtered by its pid written as text, so its row can be found.
  QProcess& victim = startChild();
  const std::int64_t pid = victim.processId();
  service->setFilter(QString::number(pid));
  const ProcessTreeRow* row = nullptr;
  // The row is searched afresh on each poll, because every poll publishes a new tree view.
  ASSERT_TRUE(waitUntil([&] {
    row = nullptr;
    for (const ProcessTreeRow& r : tree().rows) {
      if (r.identity.pid == pid) row = &r;
    }
    return row != nullptr;
  }));
  // The row is copied, since the pointer refers into a tree view that a later poll replaces.
  const ProcessTreeRow found = *row;
  // Built for an unpinned row with privacy off, on the table's own actions.
  std::unique_ptr<QMenu> menu(
      buildProcessContextMenu(view(), found, false, false, screen->table()->actions()));
  QStringList titles;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) titles << action->text();
  }
  // The copy-name entry isolates the name between U+2068 and U+2069.
  EXPECT_EQ(titles, QStringList({"Pin Process", "Focus Subtree", "Expand Subtree",
                                 "Collapse Subtree", "Terminate Process", "Force Kill Process",
                                 "Suspend Process", "Copy PID " + QString::number(pid),
                                 "Copy \u2068sleep\u2069", "Copy Executable Path"}));
  QAction* terminate = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == "Terminate Process") terminate = action;
  }
  ASSERT_NE(terminate, nullptr);
  // Triggering Terminate opens a confirm dialog instead of acting at once.
  terminate->trigger();
  ProcessActionConfirmDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* d : screen->findChildren<ProcessActionConfirmDialog*>()) {
      if (d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  }));
  // Return confirms the dialog, and the child then stops running.
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return victim.state() == QProcess::NotRunning; }));
  // Exactly one notice, and only after the signal was sent.
  EXPECT_TRUE(waitUntil(
      [&] { return screen->notices()->history() == QStringList({"Terminate signal sent."}); }));
}

TEST_F(TableInteractionTest, PreferencesSliderChangesThePollingPeriod) {
  PreferencesDialog dialog(*settings, screen.get());
  dialog.show();
  QSlider* slider = dialog.intervalSlider()->slider();
  // The slider's maximum is 10000 ms in the settings.
  slider->setValue(slider->maximum());
  EXPECT_TRUE(waitUntil([&] { return settings->settings().value()->pollingIntervalMs == 10000; }));
  EXPECT_TRUE(waitUntil([&] {
    // The service restarted polling with the new period, seen on the recording timer source.
    return std::count(timers->periods.begin(), timers->periods.end(), 10000) > 0;
  })) << ::testing::PrintToString(timers->periods);
  EXPECT_TRUE(waitUntil([&] {
    return dialog.intervalSlider()->label()->text() == "Polling interval: 10000ms";
  })) << dialog.intervalSlider()->label()->text().toStdString();
  // Its minimum is 250 ms.
  slider->setValue(0);
  EXPECT_TRUE(waitUntil([&] { return settings->settings().value()->pollingIntervalMs == 250; }));

  // Privacy and the row click.
  dialog.switchRowAt(1)->setFocus();
  // The click lands inside the row at (20, 10), off the switch itself, and still turns privacy
  // mode on.
  QTest::mouseClick(dialog.switchRowAt(1), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(waitUntil([&] { return settings->settings().value()->privacyMode; }));
  EXPECT_TRUE(waitUntil([&] { return dialog.switchAt(1)->isChecked(); }));
}

// Column edits: the preferences' list and the header over the visible columns name, pid, cpu.
TEST_F(TableInteractionTest, ColumnEditsFromThePreferencesAndTheHeader) {
  // Awaited, so the dialog opens on exactly name, pid and cpu.
  await(settings->updateVisibleColumns({"name", "pid", "cpu"}));
  auto visible = [&] {
    return normalizedVisibleColumnIds(settings->settings().value()->visibleColumns);
  };
  PreferencesDialog dialog(*settings, screen.get());
  dialog.show();
  ColumnPreferences& columns = *dialog.columnPreferences();
  // Rows are in the default order: name, pid, ... with cpu among them.
  const QStringList defaults = defaultVisibleColumnIds();
  const int pidRow = static_cast<int>(defaults.indexOf("pid"));
  const int cpuRow = static_cast<int>(defaults.indexOf("cpu"));
  const int gpuRow = static_cast<int>(defaults.indexOf("gpu"));
  // The list shows the three visible columns: name can move later, cpu is last, gpu is hidden.
  ASSERT_TRUE(waitUntil([&] {
    return columns.laterButtonAt(0)->isEnabled() && !columns.laterButtonAt(cpuRow)->isEnabled() &&
           !columns.checkBoxAt(gpuRow)->isChecked();
  }));
  // Name can neither be hidden nor moved earlier, while a hidden column such as gpu cannot move at
  // all.
  EXPECT_FALSE(columns.checkBoxAt(0)->isEnabled());
  EXPECT_FALSE(columns.earlierButtonAt(0)->isEnabled());
  EXPECT_FALSE(columns.laterButtonAt(cpuRow)->isEnabled());
  EXPECT_FALSE(columns.earlierButtonAt(gpuRow)->isEnabled());
  EXPECT_FALSE(columns.laterButtonAt(gpuRow)->isEnabled());
  // Moving pid earlier swaps it with name: pid, name, cpu.
  QTest::mouseClick(columns.earlierButtonAt(pidRow), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return visible() == QStringList({"pid", "name", "cpu"}); }));
  // The dialog applies a published change on its next turn; the next click builds on it.
  EXPECT_TRUE(waitUntil([&] { return !columns.earlierButtonAt(pidRow)->isEnabled(); }));
  // Ticking a hidden column appends it at the end.
  columns.checkBoxAt(gpuRow)->click();
  EXPECT_TRUE(waitUntil([&] { return visible() == QStringList({"pid", "name", "cpu", "gpu"}); }));
  // Back to three columns for the header half of the test.
  await(settings->updateVisibleColumns({"name", "pid", "cpu"}));

  auto* header = dynamic_cast<ProcessTableHeader*>(view()->horizontalHeader());
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(waitUntil([&] { return header->count() == 3; }));
  // Dropping cpu onto name puts cpu before name: cpu, name, pid.
  header->dropColumn("cpu", "name");
  EXPECT_TRUE(waitUntil([&] { return visible() == QStringList({"cpu", "name", "pid"}); }));
  int publishes = 0;
  Subscription counting = settings->settings().listen([&](const AppSettingsPtr&) { ++publishes; });
  // Dropping a column onto itself must publish no settings change.
  header->dropColumn("cpu", "cpu");
  QCoreApplication::processEvents();
  EXPECT_EQ(publishes, 0);
}

TEST_F(TableInteractionTest, HeaderStripResizesAndDoubleClickSendsTheUnchangedMap) {
  await(settings->updateVisibleColumns({"name", "pid", "cpu"}));
  await(settings->updateColumnWidths({{"name", 440}}));
  auto* header = dynamic_cast<ProcessTableHeader*>(view()->horizontalHeader());
  ASSERT_NE(header, nullptr);
  // The stored 440 must be applied to the header before its right edge is used.
  ASSERT_TRUE(waitUntil([&] { return header->count() == 3 && header->sectionSize(0) == 440; }));
  auto widthOfColumn = [&](const char* id) {
    return widthOf(settings->settings().value()->columnWidths, QString::fromLatin1(id));
  };
  // Three pixels inside the right edge of section 0, which resizeStripAt reports as the strip of
  // column 0.
  const QPoint strip(header->sectionViewportPosition(0) + 440 - 3, 15);
  ASSERT_EQ(header->resizeStripAt(strip), 0);
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, strip);
  // The move is sent with the left button held, so the header sees a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(strip + QPoint(500, 0)),
                   header->viewport()->mapToGlobal(QPointF(strip + QPoint(500, 0))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(header->viewport(), &move);
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, strip + QPoint(500, 0));
  // Dragging 500 pixels stores 720, not 440 + 500 = 940, so the width is capped.
  EXPECT_TRUE(waitUntil([&] { return widthOfColumn("name") == 720.0; }));

  ASSERT_TRUE(waitUntil([&] { return header->sectionSize(0) == 720; }));
  const int pidRight = header->sectionViewportPosition(1) + header->sectionSize(1);
  const QPoint pidStrip(pidRight - 3, 15);
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, pidStrip);
  // Dragging pid's edge 400 pixels to the left stores 52, a floor below which it does not shrink.
  QMouseEvent left(QEvent::MouseMove, QPointF(pidStrip - QPoint(400, 0)),
                   header->viewport()->mapToGlobal(QPointF(pidStrip - QPoint(400, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(header->viewport(), &left);
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, pidStrip - QPoint(400, 0));
  EXPECT_TRUE(waitUntil([&] { return widthOfColumn("pid") == 52.0; }));

  // cpu has no stored width: a double-click sends the map unchanged.
  await(settings->updateColumnWidths({{"name", 300}}));
  ASSERT_TRUE(waitUntil([&] { return header->sectionSize(0) == 300; }));
  // The stored widths before the double-click, compared whole afterwards.
  const ColumnWidths before = settings->settings().value()->columnWidths;
  const QPoint cpuStrip(header->sectionViewportPosition(2) + header->sectionSize(2) - 3, 15);
  QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, cpuStrip);
  QCoreApplication::processEvents();
  EXPECT_EQ(settings->settings().value()->columnWidths, before);
}

// Writes the find box, row menu, preferences and a header drag into $KESTRUNE_SCREENSHOT_DIR.
TEST_F(TableInteractionTest, Screenshots) {
  const QString out = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
  // Skipped unless the environment variable names a folder.
  if (out.isEmpty()) GTEST_SKIP() << "set KESTRUNE_SCREENSHOT_DIR to write screenshots";
  QDir().mkpath(out);
  startChild();
  // Each look sets the privacy mode, then the theme, then reopens the search on the table.
  for (const ScreenshotLook& shot : kScreenshotLooks) {
    await(settings->updatePrivacyMode(shot.privacy));
    applyLook(screen.get(), shot);
    view()->setFocus();
    QTest::keyClicks(view(), QStringLiteral("sle"));
    ASSERT_TRUE(waitUntil([&] { return queryIs("sle") && tree().treeSearchMatchCount > 0; }));
    // A short wait so the box and the highlight are painted before grabbing.
    QTest::qWait(100);
    const QString name = QString::fromLatin1(shot.name);
    ASSERT_TRUE(screen->table()->grab().save(out + "/find-box-" + name + ".png"));

    const ProcessTreeRow row = tree().rows.front();
    // The returned menu is not owned by anything here, so it is closed and deleted by hand.
    KsMenu* menu = buildProcessContextMenu(view(), row, false, false, screen->table()->actions());
    menu->popup(view()->mapToGlobal(QPoint(200, 100)));
    QTest::qWait(50);
    ASSERT_TRUE(menu->grab().save(out + "/row-menu-" + name + ".png"));
    menu->close();
    delete menu;

    {
      // The dialog lives only within this block, so each look builds and destroys its own.
      PreferencesDialog dialog(*settings, screen.get());
      applyThemeContext(&dialog, shot.dark ? KestrunePalette::dark() : KestrunePalette::light(),
                        false);
      dialog.show();
      QTest::qWait(50);
      ASSERT_TRUE(dialog.grab().save(out + "/preferences-" + name + ".png"));
    }

    auto* header = dynamic_cast<ProcessTableHeader*>(view()->horizontalHeader());
    ASSERT_NE(header, nullptr);
    const QString dragged = header->columnIdAt(2);
    // Column 2 is shown dragged over column 1.
    header->setDragState(dragged, header->columnIdAt(1));
    const QPixmap bar = header->grab();
    const QPixmap image = header->dragImage(dragged);
    // The header strip sits above the drag image with an 8-pixel band of gray: 4 pixels above the
    // image and 4 below.
    QPixmap composed(bar.width(), bar.height() + image.height() + 8);
    composed.fill(Qt::gray);
    {
      QPainter painter(&composed);
      painter.drawPixmap(0, 0, bar);
      painter.drawPixmap(header->sectionViewportPosition(1), bar.height() + 4, image);
    }
    ASSERT_TRUE(composed.save(out + "/header-drag-" + name + ".png"));
    // The drag state and the search are cleared so the next look starts the same way.
    header->setDragState(QString(), QString());
    QTest::keyClick(view(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return queryIs(""); }));
  }
}

}  // namespace
}  // namespace kestrune::app

namespace kestrune::app {
namespace {

using namespace testing;

// Titles of the non-separator entries whose enabled state equals `enabled`, in menu order.
QStringList enabledTitles(const QMenu& menu, bool enabled) {
  QStringList titles;
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator() && action->isEnabled() == enabled) titles << action->text();
  }
  return titles;
}

TEST(ProcessRowMenuTest, EntriesFollowTheRowsState) {
  QWidget parent;
  parent.setLocale(localeFor(AppLocalization::english));
  QTemporaryDir directory;
  RecordingProcessService service;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  ProcessTableActions actions(service, *settings);
  QStringList requested;
  // Each requested signal is recorded as its value name and pid, for example "suspend 7".
  QObject::connect(&actions, &ProcessTableActions::signalRequested,
                   [&](ProcessSignal signal, ProcessIdentity id) {
                     requested << valueName(signal) + u' ' + QString::number(id.pid);
                   });
  struct Case {
    const char* what;
    RowSpec spec;
    bool pinned;
    bool privacy;
    QString path;
    QStringList disabled;
    QString pinTitle;
    QString stateEntry;
  };
  // A leaf row cannot expand or collapse a subtree.
  const QStringList subtree = {"Expand Subtree", "Collapse Subtree"};
  const Case cases[] = {
      {"running leaf",
       {.pid = 7, .name = "fox", .status = ProcessStatus::running},
       false,
       false,
       "/bin/fox",
       subtree,
       "Pin Process",
       "Suspend Process"},
      {"stopped parent, pinned",
       {.pid = 7, .name = "fox", .hasChildren = true, .status = ProcessStatus::stopped},
       true,
       false,
       "/bin/fox",
       {},
       "Unpin Process",
       "Resume Process"},
      {"terminated ghost",
       {.pid = 7, .name = "fox", .marker = ProcessChangeMarker::terminated, .hasChildren = true},
       false,
       false,
       "/bin/fox",
       {"Focus Subtree", "Terminate Process", "Force Kill Process", "Suspend Process"},
       "Pin Process",
       "Suspend Process"},
      {"privacy",
       {.pid = 7, .name = "fox", .hasChildren = true},
       false,
       true,
       "/bin/fox",
       {"Copy Executable Path"},
       "Pin Process",
       "Suspend Process"},
      {"no path",
       {.pid = 7, .name = "fox", .hasChildren = true},
       false,
       false,
       "",
       {"Copy Executable Path"},
       "Pin Process",
       "Suspend Process"},
  };
  for (const Case& c : cases) {
    ProcessTreeRow row = makeTreeRow(c.spec);
    // The record is copied before its path is set, so the shared record from makeTreeRow stays
    // unchanged.
    auto record = std::make_shared<ProcessRecord>(*row.record);
    record->executablePath = c.path;
    row.record = record;
    // The recordings are cleared so that each case sees only its own calls.
    service.calls.clear();
    requested.clear();
    std::unique_ptr<KsMenu> menu(
        buildProcessContextMenu(&parent, row, c.pinned, c.privacy, actions));
    // Detached from the parent so that the unique_ptr alone deletes the menu; the parent would
    // otherwise delete it again.
    menu->setParent(nullptr);
    EXPECT_EQ(enabledTitles(*menu, false), c.disabled) << c.what;
    const QList<QAction*> entries = menu->actions();
    EXPECT_EQ(entries.front()->text(), c.pinTitle) << c.what;
    QStringList all = enabledTitles(*menu, true) + enabledTitles(*menu, false);
    EXPECT_TRUE(all.contains(c.stateEntry)) << c.what;
    EXPECT_TRUE(all.contains(c.privacy ? "Copy Process Name" : "Copy \u2068fox\u2069")) << c.what;
    // The first entry toggles the pin through the service in every case, even for a terminated
    // row.
    entries.front()->trigger();
    EXPECT_EQ(service.calls, QStringList({"togglePin 7"})) << c.what;
    // The state entry sends its own signal, or nothing while it is disabled.
    for (QAction* entry : entries) {
      if (entry->text() == c.stateEntry) entry->trigger();
    }
    // A stopped row offers Resume and any other row Suspend; the expected list is empty where the
    // entry is disabled, as for the terminated row.
    const QString sent = c.stateEntry == "Resume Process" ? "resume 7" : "suspend 7";
    EXPECT_EQ(requested, c.disabled.contains(c.stateEntry) ? QStringList() : QStringList({sent}))
        << c.what;
  }

  // Copying the name copies the record's name, in privacy mode too.
  ProcessTreeRow row = makeTreeRow({.pid = 9, .name = "secret"});
  // In privacy mode the entry reads "Copy Process Name", but the clipboard still gets the real
  // name.
  std::unique_ptr<KsMenu> menu(buildProcessContextMenu(&parent, row, false, true, actions));
  menu->setParent(nullptr);
  for (QAction* action : menu->actions()) {
    if (action->text() == "Copy Process Name") action->trigger();
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("secret"));
}

// The copy entries are whole sentences in either language; a name holding place markers or a
// percent sign is shown as it is. The name is isolated (U+2068 ... U+2069), so that its direction
// marks cannot turn the entry's own words around, and its "&" is doubled, so that it is shown as
// written and never becomes the entry's shortcut; a long name is cut with the ellipsis after the
// isolate.
TEST(ProcessRowMenuTest, CopyEntriesNameTheProcessInEitherLanguage) {
  struct Case {
    AppLocalization language;
    QString name;
    const char* copyPid;
    QString copyName;
  };
  // An RLO override followed by 300 x's.
  const QString longName = QStringLiteral("\u202E") + QString(300, u'x');
  // The cut example: the name keeps its first 256 UTF-16 units (the override and 255 x's), then
  // its override is closed with U+202C and the isolate with U+2069, and the ellipsis comes after
  // that.
  const Case cases[] = {
      {AppLocalization::english, "fox", "Copy PID 7", "Copy \u2068fox\u2069"},
      {AppLocalization::german, "fox", "PID 7 kopieren", "\u2068fox\u2069 kopieren"},
      {AppLocalization::english, "%2 at 100% %1", "Copy PID 7", "Copy \u2068%2 at 100% %1\u2069"},
      {AppLocalization::german, "%1%2", "PID 7 kopieren", "\u2068%1%2\u2069 kopieren"},
      // A right-to-left override closes inside the isolate; the words after it stay in order.
      {AppLocalization::german, "evil\u202Edcba", "PID 7 kopieren",
       "\u2068evil\u202Edcba\u202C\u2069 kopieren"},
      {AppLocalization::english, "evil\u202Edcba", "Copy PID 7",
       "Copy \u2068evil\u202Edcba\u202C\u2069"},
      // An isolate the name opens is closed; one it tries to close early is left out.
      {AppLocalization::german, "a\u2066b", "PID 7 kopieren",
       "\u2068a\u2066b\u2069\u2069 kopieren"},
      {AppLocalization::german, "a\u2069\u202Eb", "PID 7 kopieren",
       "\u2068a\u202Eb\u202C\u2069 kopieren"},
      {AppLocalization::english, "Tom & Jerry", "Copy PID 7", "Copy \u2068Tom && Jerry\u2069"},
      {AppLocalization::german, "&x", "PID 7 kopieren", "\u2068&&x\u2069 kopieren"},
      {AppLocalization::german, longName, "PID 7 kopieren",
       "\u2068\u202E" + QString(255, u'x') + "\u202C\u2069\u2026 kopieren"},
  };
  QTemporaryDir directory;
  RecordingProcessService service;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  ProcessTableActions actions(service, *settings);
  for (const Case& c : cases) {
    // Only the first 20 characters go into the trace, so the long name does not flood the output.
    SCOPED_TRACE(c.name.left(20).toStdString());
    QWidget parent;
    // A fresh parent per case carries the case's locale, which the menu's texts follow.
    parent.setLocale(localeFor(c.language));
    const ProcessTreeRow row = makeTreeRow({.pid = 7, .name = c.name});
    std::unique_ptr<KsMenu> menu(buildProcessContextMenu(&parent, row, false, false, actions));
    menu->setParent(nullptr);
    const QStringList titles = enabledTitles(*menu, true);
    EXPECT_TRUE(titles.contains(QString::fromUtf8(c.copyPid))) << titles.join(u'|').toStdString();
    EXPECT_TRUE(titles.contains(c.copyName)) << titles.join(u'|').toStdString();
    // No entry has a shortcut letter: a name's "&" is not one.
    for (QAction* action : menu->actions()) {
      // An empty mnemonic shows that every "&" in a title was doubled.
      EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
    }
  }
}

// The lightness of the darkest pixel of `widget` as drawn: a glyph's full ink.
int inkLightness(QWidget* widget) {
  // Starts at 255, the lightest value, so a blank grab reports 255.
  const QImage image = widget->grab().toImage();
  int best = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      best = std::min(best, image.pixelColor(x, y).lightness());
  }
  return best;
}

TEST(DisabledIconButtonsTest, StepButtonsAtNoMatchesAndMoveButtonsAtTheEndsLookDisabled) {
  QWidget window;
  applyThemeContext(&window, KestrunePalette::light(), false);
  auto* overlay = new TreeSearchOverlay(&window);
  overlay->resize(330, 34);
  auto* columns = new ColumnPreferences(&window);
  columns->move(0, 40);
  columns->resize(400, 220);
  columns->setVisibleColumns({"name", "pid", "cpu"});
  window.resize(420, 280);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The table gives the find box's buttons their actions.
  for (KsIconButton* button :
       {overlay->previousButton(), overlay->nextButton(), overlay->clearButton()}) {
    // Each find box button is given an action, so its look depends only on the match state.
    button->setOnPressed([] {});
  }
  // No current match and a count of zero: the box reads 0/0.
  overlay->setMatches(-1, 0);
  const auto& rows = processColumnCatalogue();
  // The catalogue index of a column id, or -1 when the id is absent.
  auto rowOf = [&rows](const char* id) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].columnId == QLatin1String(id)) return static_cast<int>(i);
    }
    return -1;
  };
  // Each case against an enabled button with the same glyph: muted at 0.45 a glyph is far
  // lighter than in the secondary text colour.
  KsIconButton* enabledUp = columns->earlierButtonAt(rowOf("pid"));
  KsIconButton* enabledDown = columns->laterButtonAt(rowOf("name"));
  const struct {
    const char* name;
    KsIconButton* button;
    KsIconButton* reference;
  } cases[] = {
      {"previous at 0/0", overlay->previousButton(), nullptr},
      {"next at 0/0", overlay->nextButton(), nullptr},
      {"name earlier, first", columns->earlierButtonAt(rowOf("name")), enabledUp},
      {"cpu later, last", columns->laterButtonAt(rowOf("cpu")), enabledDown},
      {"gpu earlier, hidden", columns->earlierButtonAt(rowOf("gpu")), enabledUp},
      {"gpu later, hidden", columns->laterButtonAt(rowOf("gpu")), enabledDown},
  };
  EXPECT_TRUE(enabledUp->isPressable());
  EXPECT_TRUE(enabledDown->isPressable());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.button, nullptr);
    EXPECT_FALSE(c.button->isPressable());
    // A button that cannot be pressed keeps the plain arrow cursor.
    EXPECT_EQ(c.button->cursor().shape(), Qt::ArrowCursor);
    if (c.reference == nullptr) continue;
    // A disabled glyph must be more than 30 lightness units lighter than the enabled reference.
    EXPECT_TRUE(testing::waitUntil(
        [&] { return inkLightness(c.button) > inkLightness(c.reference) + 30; }));
  }
  // The step buttons against themselves: muted with no hits, and repainted when hits come.
  const int withoutHits = inkLightness(overlay->nextButton());
  // With 3 matches, index 0 is current and Next becomes pressable.
  overlay->setMatches(0, 3);
  EXPECT_TRUE(overlay->nextButton()->isPressable());
  EXPECT_EQ(overlay->nextButton()->cursor().shape(), Qt::PointingHandCursor);
  // The repaint must make the glyph more than 30 units darker than it was without hits.
  EXPECT_TRUE(
      testing::waitUntil([&] { return inkLightness(overlay->nextButton()) + 30 < withoutHits; }));
}

TEST(PreferencesLookTest, ThePollingLabelIsInTheSecondaryTextColour) {
  const KestrunePalette& p = KestrunePalette::light();
  QWidget window;
  applyThemeContext(&window, p, false);
  auto* slider = new SettingsSlider(&window);
  slider->setValue(1000);
  window.resize(400, 80);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QImage image = slider->label()->grab().toImage();
  // Starting from white, the darkest pixel ends as the full ink of the label's glyphs.
  QColor darkest(Qt::white);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.lightness() < darkest.lightness()) darkest = c;
    }
  }
  // The summed RGB difference from the secondary text colour may be at most 12.
  EXPECT_LE(std::abs(darkest.red() - p.textSecondary.red()) +
                std::abs(darkest.green() - p.textSecondary.green()) +
                std::abs(darkest.blue() - p.textSecondary.blue()),
            12)
      << darkest.name().toStdString();
}

// The dialog's title is the theme's large title (ui 17, bold, primary text); the "Columns" heading
// its large label (mono 12, semi-bold, secondary text), in both themes.
TEST(PreferencesLookTest, TheTitleAndTheColumnsHeadingUseTheThemesStyles) {
  QTemporaryDir directory;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  QWidget screen;
  screen.setLocale(localeFor(AppLocalization::english));
  // The reference fonts come from the theme's type helpers; only their fonts are used, so the
  // black colour argument does not matter.
  const QFont ui = KestruneType::ui(Qt::black, 17, 700).font;
  const QFont mono = KestruneType::mono(Qt::black, 12, 600).font;
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const KestrunePalette& p = dark ? KestrunePalette::dark() : KestrunePalette::light();
    applyThemeContext(&screen, p, false);
    PreferencesDialog dialog(*settings, &screen);
    applyThemeContext(&dialog, p, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const struct {
      const char* label;
      QLabel* text;
      QFont font;
      QColor color;
    } cases[] = {
        {"title", dialog.title(), ui, p.textPrimary},
        {"columns heading", dialog.columnPreferences()->heading(), mono, p.textSecondary},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(c.text->font().family(), c.font.family());
      EXPECT_EQ(c.text->font().pixelSize(), c.font.pixelSize());
      EXPECT_EQ(c.text->font().weight(), c.font.weight());
      // The ink furthest from the dialog's background is the text colour.
      const QImage image = c.text->grab().toImage();
      // The top-left pixel of the grab is taken as the background.
      const QColor background = image.pixelColor(0, 0);
      QColor ink = background;
      const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
      };
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QColor pixel = image.pixelColor(x, y);
          // The pixel furthest from the background, by summed RGB difference, is kept as the ink.
          if (distance(pixel, background) > distance(ink, background)) ink = pixel;
        }
      }
      // At most 24 in summed RGB difference from the expected colour.
      EXPECT_LE(distance(ink, c.color), 24) << ink.name().toStdString();
    }
  }
}

// The dialog's title and the titles of its four switches are painted in the primary text colour,
// in both themes and both languages, each switch's title in its own row. The contrast test lets a
// receding colour through (muted text is held to 2.5:1); this pins the colour itself.
TEST(PreferencesLookTest, TheTitleAndTheSwitchTitlesArePaintedInThePrimaryTextColour) {
  QTemporaryDir directory;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  QWidget screen;
  const struct {
    AppLocalization language;
    const char* title;
    const char* switches[4];
  } languages[] = {
      {AppLocalization::english,
       "Preferences",
       {"Remember tree expansion", "Privacy mode", "Reduce motion", "CPU row heatmap"}},
      {AppLocalization::german,
       "Einstellungen",
       {"Baumerweiterung merken", "Datenschutzmodus", "Bewegung reduzieren", "CPU-Zeilen-Heatmap"}},
  };
  for (const bool dark : {false, true}) {
    const KestrunePalette& p = dark ? KestrunePalette::dark() : KestrunePalette::light();
    for (const auto& l : languages) {
      SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + l.title);
      screen.setLocale(localeFor(l.language));
      applyThemeContext(&screen, p, false);
      // A new dialog for every theme and language pair, built after the parent's locale and theme
      // are set.
      PreferencesDialog dialog(*settings, &screen);
      applyThemeContext(&dialog, p, false);
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      const std::vector<PaintedText> texts = paintedTexts(dialog);
      // The pen `text` was painted with inside `within`, as #aarrggbb.
      const auto penOf = [&](const char* text, const QWidget* within) -> std::string {
        for (const PaintedText& painted : texts) {
          if (painted.text == QString::fromUtf8(text) && painted.widget &&
              (painted.widget == within || within->isAncestorOf(painted.widget)))
            return painted.pen.name(QColor::HexArgb).toStdString();
        }
        return "not painted there";
      };
      // HexArgb includes the alpha, so a translucent pen of the same hue does not pass.
      const std::string primary = p.textPrimary.name(QColor::HexArgb).toStdString();
      EXPECT_EQ(penOf(l.title, dialog.title()), primary);
      for (int i = 0; i < 4; ++i) {
        // Each switch's title must be painted inside its own row, not in another one.
        EXPECT_EQ(penOf(l.switches[i], dialog.switchRowAt(i)), primary) << l.switches[i];
      }
    }
  }
}

// The ink in the tick slot of each row of the column menu, shown.
TEST(ColumnMenuTest, ItDrawsATickBesideEachVisibleColumn) {
  QWidget parent;
  applyThemeContext(&parent, KestrunePalette::light(), false);
  parent.setLocale(localeFor(AppLocalization::english));
  AppSettings settings;
  // The columns that should carry a tick.
  settings.visibleColumns = {"name", "pid", "gpu"};
  QTemporaryDir directory;
  RecordingProcessService service;
  auto store = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  ProcessTableActions actions(service, *store);
  std::unique_ptr<QMenu> menu(buildColumnContextMenu(&parent, settings, actions));
  menu->popup(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
  const QImage image = menu->grab().toImage();
  const QColor surface = KestrunePalette::light().panelSurface;
  // Counts pixels in a 20-pixel band starting 10 pixels from the row's left, 4 pixels in from the
  // top and bottom, whose summed RGB difference from the panel surface exceeds 90.
  auto tickInk = [&](QAction* action) {
    // The slot before the label: from the row's inset to the label's start.
    const QRect row = menu->actionGeometry(action);
    int ink = 0;
    for (int y = row.top() + 4; y < row.bottom() - 4; ++y) {
      for (int x = row.left() + 10; x < row.left() + 30; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - surface.red()) + std::abs(c.green() - surface.green()) +
                std::abs(c.blue() - surface.blue()) >
            90)
          ++ink;
      }
    }
    return ink;
  };
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    SCOPED_TRACE(action->text().toStdString());
    const bool visible =
        action->text() == "Name" || action->text() == "PID" || action->text() == "GPU";
    if (visible) {
      // A ticked row needs more than 8 such pixels; an unticked one needs none.
      EXPECT_GT(tickInk(action), 8);
    } else {
      EXPECT_EQ(tickInk(action), 0);
    }
  }
}

// The menu's choices reach the stored settings.
TEST(ColumnMenuTest, TicksShowsAndResets) {
  QWidget parent;
  parent.setLocale(localeFor(AppLocalization::english));
  AppSettings settings;
  settings.visibleColumns = {"name", "pid", "gpu"};
  QTemporaryDir directory;
  const QString file = directory.filePath(QStringLiteral("settings.ini"));
  RecordingProcessService service;
  auto store = settingsServiceAt(file);
  ProcessTableActions actions(service, *store);
  std::unique_ptr<QMenu> menu(buildColumnContextMenu(&parent, settings, actions));
  menu->setParent(nullptr);
  const QList<QAction*> entries = menu->actions();
  EXPECT_EQ(entries.front()->text(), "Name");
  EXPECT_TRUE(entries.front()->isChecked());
  // Name is the first entry, ticked, and cannot be unticked.
  EXPECT_FALSE(entries.front()->isEnabled());
  for (QAction* entry : entries) {
    if (entry->text() == "GPU") {
      EXPECT_TRUE(entry->isChecked());
      // Triggering the ticked GPU entry hides that column.
      entry->trigger();
    }
  }
  const auto visible = [&] { return store->settings().value()->visibleColumns; };
  EXPECT_TRUE(waitUntil([&] { return visible() == QStringList({"name", "pid"}); }));
  // A second service over the same file reads the change, so it was written to disk.
  EXPECT_EQ(settingsServiceAt(file)->settings().value()->visibleColumns,
            QStringList({"name", "pid"}));
  // The last entry resets the columns to the default set and order.
  entries.back()->trigger();
  EXPECT_EQ(entries.back()->text(), "Reset Column Order");
  EXPECT_TRUE(waitUntil([&] { return visible() == defaultVisibleColumnIds(); }));
}

// The preferences from the screen's factory: the modal flag drops however the dialog ends.
TEST(PreferencesModalTest, TheModalFlagDropsAfterEveryWayOfClosing) {
  QTemporaryDir directory;
  RecordingProcessService service;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  ScriptedUpdateService updates;
  ScriptedFileDialogs dialogs;
  // Only the preferences dialog part is taken from the screen's real factory.
  const ExplorerScreenDependencies deps{service, *settings, updates, dialogs};
  ProcessExplorerScreen screen(deps,
                               {.preferencesDialog = processExplorerParts(deps).preferencesDialog});
  screen.setLocale(localeFor(AppLocalization::english));
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  // A click on Close, Escape, close() and deleting the dialog outright.
  const std::function<void(PreferencesDialog&)> closers[] = {
      [](PreferencesDialog& d) { QTest::mouseClick(d.closeButton(), Qt::LeftButton); },
      [](PreferencesDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
      [](PreferencesDialog& d) { d.close(); },
      [](PreferencesDialog& d) { delete &d; },
  };
  int way = 0;
  for (const auto& closeIt : closers) {
    SCOPED_TRACE(++way);
    // Each way opens a new dialog, searched for among the visible ones.
    const QFuture<void> open = screen.openPreferences();
    PreferencesDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      dialog = nullptr;
      for (auto* d : screen.findChildren<PreferencesDialog*>()) {
        if (d->isVisible()) dialog = d;
      }
      return dialog != nullptr;
    }));
    // The flag is up while the dialog shows, and both the flag and the open future must settle
    // after each way of closing.
    EXPECT_TRUE(service.modalOverlayOpen);
    EXPECT_EQ(dialog->closeButton()->label(), "Close");
    closeIt(*dialog);
    EXPECT_TRUE(waitUntil([&] { return open.isFinished() && !service.modalOverlayOpen; }));
  }
}

}  // namespace
}  // namespace kestrune::app
