// Every entry of the row menu and the column menu does what it says, and the keyboard's row menu
// opens on the selected row wherever that row sits in the view.

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "app/components/ks_menu.h"
#include "app/screens/process_explorer_screen/table/process_row_delegate.h"
#include "app/screens/process_explorer_screen/table/process_row_menu.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_table_header.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/table/table_key_handler.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The entries of `menu` by their text, separators left out.
QAction* entry(QMenu& menu, const QString& text) {
  // Returns the first entry whose text matches exactly, or nullptr when none does, so callers
  // assert before using it.
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator() && action->text() == text) return action;
  }
  return nullptr;
}

// Builds only the table, over a recording process service and real settings in a temporary folder,
// with its key handler and header, and without the rest of the screen.
class MenuActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    table = std::make_unique<ProcessTreeTable>(service, *settings);
    new TableKeyHandler(*table);
    table->tableView()->installHeader(new ProcessTableHeader(*table));
    table->setLocale(localeFor(AppLocalization::english));
    table->resize(1100, 600);
    table->show();
    // The window must be exposed before row rectangles and sent events mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    // Each signal request is recorded as "name pid", e.g. "terminate 72", the form that
    // Case::signal holds.
    QObject::connect(&table->actions(), &ProcessTableActions::signalRequested, table.get(),
                     [this](ProcessSignal signal, ProcessIdentity identity) {
                       requested << valueName(signal) + u' ' + QString::number(identity.pid);
                     });
  }

  // Publishes the view to the service, then puts it in the table under the built-in settings;
  // processing events lets the table take it in.
  void show(std::shared_ptr<ProcessTreeView> view) {
    service.publish(view);
    table->setState(view, AppSettings::builtIn());
    QCoreApplication::processEvents();
  }

  ProcessTreeTableView& view() { return *table->tableView(); }

  QTemporaryDir directory;
  RecordingProcessService service;
  std::shared_ptr<SettingsServiceImpl> settings;
  std::unique_ptr<ProcessTreeTable> table;
  QStringList requested;
};

TEST_F(MenuActionsTest, EveryRowMenuEntryDoesWhatItSays) {
  // A row whose pid, name and path differ, with children, so that every entry is enabled.
  ProcessTreeRow row = makeTreeRow({.pid = 72, .name = "n-seventy-two", .hasChildren = true});
  // The row holds its record through a shared pointer, so a copy is edited and swapped in.
  auto record = std::make_shared<ProcessRecord>(*row.record);
  record->executablePath = QStringLiteral("/opt/p-seventy-two");
  row.record = record;
  // A copy of the row with status stopped, used for the Resume entry.
  ProcessTreeRow stopped = row;
  auto stoppedRecord = std::make_shared<ProcessRecord>(*record);
  stoppedRecord->status = ProcessStatus::stopped;
  stopped.record = stoppedRecord;

  struct Case {
    const char* entry;
    const ProcessTreeRow* row;
    // Passed to the menu builder as the pin state; it decides whether Pin or Unpin is offered.
    bool pinned;
    const char* call;       // what the process service hears, if anything
    const char* signal;     // the signal asked for, if any
    const char* clipboard;  // what is copied, if anything
  };
  // Each entry either reaches the service (call), asks for a signal, or copies text, and never
  // more than one of these; the name entry's text wraps the name in Unicode isolate marks, while
  // the copied text is bare.
  const Case cases[] = {
      {"Pin Process", &row, false, "togglePin 72", nullptr, nullptr},
      {"Unpin Process", &row, true, "togglePin 72", nullptr, nullptr},
      {"Focus Subtree", &row, false, "focusSubtree 72", nullptr, nullptr},
      {"Expand Subtree", &row, false, "expandSelectedSubtree", nullptr, nullptr},
      {"Collapse Subtree", &row, false, "collapseSelectedSubtree", nullptr, nullptr},
      {"Terminate Process", &row, false, nullptr, "terminate 72", nullptr},
      {"Force Kill Process", &row, false, nullptr, "kill 72", nullptr},
      {"Suspend Process", &row, false, nullptr, "suspend 72", nullptr},
      {"Resume Process", &stopped, false, nullptr, "resume 72", nullptr},
      {"Copy PID 72", &row, false, nullptr, nullptr, "72"},
      {"Copy \u2068n-seventy-two\u2069", &row, false, nullptr, nullptr, "n-seventy-two"},
      {"Copy Executable Path", &row, false, nullptr, nullptr, "/opt/p-seventy-two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    service.calls.clear();
    requested.clear();
    // Seeding the clipboard with "before" lets the check below tell apart entries that copy
    // nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    std::unique_ptr<KsMenu> menu(
        buildProcessContextMenu(&view(), *c.row, c.pinned, false, table->actions()));
    QAction* action = entry(*menu, QString::fromUtf8(c.entry));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    // The service must hear exactly the expected call, or none at all.
    EXPECT_EQ(service.calls, c.call ? QStringList{QString::fromUtf8(c.call)} : QStringList{});
    EXPECT_EQ(requested, c.signal ? QStringList{QString::fromUtf8(c.signal)} : QStringList{});
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromUtf8(c.clipboard ? c.clipboard : "before"));
  }
}

TEST_F(MenuActionsTest, EveryColumnMenuEntryDoesWhatItSays) {
  const QStringList some{"name", "pid", "cpu", "status"};
  await(settings->updateVisibleColumns(some));
  const auto stored = [&] { return settings->settings().value()->visibleColumns; };
  struct Case {
    const char* entry;
    QStringList expected;
  };
  // Ticking a shown column hides it (PID, State as "status"); ticking a hidden one appends it last
  // (Tree RSS as "treeMemory"); both bulk entries restore the default set.
  const Case cases[] = {
      {"PID", {"name", "cpu", "status"}},                            // ticked: hidden
      {"Tree RSS", {"name", "pid", "cpu", "status", "treeMemory"}},  // appended last
      {"State", {"name", "pid", "cpu"}},
      {"Show All Columns", defaultVisibleColumnIds()},
      {"Reset Column Order", defaultVisibleColumnIds()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Every case starts from the same four columns.
    await(settings->updateVisibleColumns(some));
    std::unique_ptr<QMenu> menu(
        buildColumnContextMenu(&view(), *settings->settings().value(), table->actions()));
    QAction* action = entry(*menu, QString::fromUtf8(c.entry));
    ASSERT_NE(action, nullptr);
    action->trigger();
    // The update lands asynchronously, so the test polls the stored columns rather than checking
    // once.
    ASSERT_TRUE(waitUntil([&] { return stored() == c.expected; }))
        << stored().join(u',').toStdString();
  }
  std::unique_ptr<QMenu> menu(
      buildColumnContextMenu(&view(), *settings->settings().value(), table->actions()));
  // The Name entry is expected to be disabled on the menu built from the settings the last case
  // left.
  EXPECT_FALSE(entry(*menu, QStringLiteral("Name"))->isEnabled());
}

// The Menu key opens the menu below the selected row's name, on that row, wherever it sits: in the
// middle of the view, at its top, and after the view brought it in from below.
TEST_F(MenuActionsTest, TheKeyboardMenuOpensOnTheSelectedRowWhereverItSits) {
  // Each request carries the row's identity first and a global position second.
  QSignalSpy menus(&view(), &ProcessTreeTableView::rowMenuRequested);
  struct Case {
    const char* label;
    // Fixture views give pid n to model row n - 1.
    int selected;  // pid; row selected - 1
    int scrollTo;
  };
  const Case cases[] = {
      {"middle of the view", 6, 0},
      {"second row", 2, 0},
      {"below the view", 35, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    show(makeTreeView(40, c.selected));
    // Waits for the view to bring the selected row in before the scroll bar is moved.
    QTRY_VERIFY_WITH_TIMEOUT(view().isRowInView(fixtureIdentity(c.selected)),
                             testing::liveDeadlineMs());
    view().verticalScrollBar()->setValue(c.scrollTo);
    QCoreApplication::processEvents();
    menus.clear();
    view().setFocus();
    // A keyboard-reason event with a global position far off the view, so a menu placed at the
    // event's position would fail the checks below.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(-1000, -1000));
    QCoreApplication::sendEvent(&view(), &key);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus[0][0].value<ProcessIdentity>(), fixtureIdentity(c.selected));
    // The selected row's cell in column 0; the row must lie in the viewport when its menu opens.
    const QRect cell = view().visualRect(view().model()->index(c.selected - 1, 0));
    ASSERT_TRUE(view().viewport()->rect().intersects(cell));
    const QPoint at = view().viewport()->mapFromGlobal(menus[0][1].toPoint());
    // Below the name: at the row's bottom line, a little in from the row's left edge.
    EXPECT_EQ(at.y(), cell.bottom()) << "row " << cell.top() << ".." << cell.bottom();
    EXPECT_GT(at.x(), cell.left());
    EXPECT_LT(at.x(), cell.left() + 100);
  }
}

}  // namespace
}  // namespace kestrune::app
