/*
 * Drives the real explorer screen against live child processes. It confirms signals through the
 * screen's confirmation dialog and checks what reaches the children and which notices are
 * recorded. findByFilter narrows the tree to one pid and waits for its row. openDialog waits for a
 * visible confirm dialog, so each action call has to come before its dialog is looked up.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <csignal>

#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "live_explorer_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

// Signals confirmed in the screen's dialog reach children the test starts.
class ExplorerEndToEndTest : public LiveExplorerTest {
 protected:
  // Filters the tree to the child's pid and returns its row's identity once the table shows it.
  std::optional<ProcessIdentity> findByFilter(const QProcess& child) {
    const std::int64_t pid = child.processId();
    service->setFilter(QString::number(pid));
    std::optional<ProcessIdentity> found;
    // The wait's result is ignored, so after a timeout the caller gets an empty optional and must
    // check it.
    waitUntil([&] {
      for (const ProcessTreeRow& row : service->treeView().value()->rows) {
        if (row.identity.pid == pid) found = row.identity;
      }
      return found && screen->table()->showsTable();
    });
    return found;
  }

  ProcessActionConfirmDialog* openDialog() { return openConfirmDialog(*screen); }
};

TEST_F(ExplorerEndToEndTest, TerminateConfirmedWithEnterEndsTheChildAndForceKillIgnoresEnter) {
  QProcess& victim = startChild();
  const std::optional<ProcessIdentity> identity = findByFilter(victim);
  ASSERT_TRUE(identity) << "child " << victim.processId() << " never showed up";

  const QFuture<void> terminate = screen->terminateProcess(*identity);
  ProcessActionConfirmDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // The dialog names the process in quotes, with the name between Unicode directional isolate
  // marks.
  EXPECT_TRUE(dialog->messageLabel()->text().contains(QStringLiteral("\"\u2068sleep\u2069\"")));
  QTest::keyClick(dialog, Qt::Key_Return);
  await(terminate);
  EXPECT_TRUE(waitUntil([&] { return victim.state() == QProcess::NotRunning; }));
  EXPECT_EQ(victim.exitStatus(), QProcess::CrashExit);  // ended by SIGTERM
  EXPECT_EQ(screen->notices()->history(), QStringList({"Terminate signal sent."}));

  QProcess& survivor = startChild();
  const std::optional<ProcessIdentity> other = findByFilter(survivor);
  ASSERT_TRUE(other);
  const QFuture<void> kill = screen->killProcess(*other);
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // Enter is expected not to confirm a kill. Escape then closes the dialog if it is still open, so
  // the future ends without sending a signal, and the child keeps running with no second notice.
  QTest::keyClick(dialog, Qt::Key_Return);
  QCoreApplication::processEvents();
  if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
  await(kill);
  EXPECT_EQ(survivor.state(), QProcess::Running);
  EXPECT_EQ(screen->notices()->history().size(), 1);
}

}  // namespace
}  // namespace kestrune::app
