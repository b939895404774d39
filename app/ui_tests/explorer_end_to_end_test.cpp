#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "app/bridge/core_lib.h"
#include "app/l10n/l10n.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The screen on the real process service over the real core, acting on children the test starts.
class ExplorerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    startup = std::make_shared<CoreBridgeStartup>(lib);
    auto core = std::make_shared<CoreProcessRepository>(
        QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)}, startup);
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    service = std::make_unique<ProcessServiceImpl>(
        core,
        std::make_shared<FileSnapshotRepository>(directory.filePath(QStringLiteral("snapshots"))),
        std::make_shared<RepositoryOperationTrackerImpl>(), settings);
    await(service->initialize(), 30000);
    screen = std::make_unique<ProcessExplorerScreen>(
        ExplorerScreenDependencies{*service, *settings, updates, dialogs});
    screen->setLocale(localeFor(AppLocalization::english));
    screen->resize(1180, 760);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  }

  void TearDown() override {
    screen.reset();
    for (auto& child : children) {
      if (child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished(5000);
      }
    }
    service.reset();
    QCoreApplication::processEvents();
  }

  QProcess& startChild() {
    children.push_back(std::make_unique<QProcess>());
    QProcess& child = *children.back();
    child.start(QStringLiteral("sleep"), {QStringLiteral("120")});
    EXPECT_TRUE(child.waitForStarted());
    return child;
  }

  // Filters the tree to the child's pid and returns its row's identity once the table shows it.
  std::optional<ProcessIdentity> findByFilter(const QProcess& child) {
    const std::int64_t pid = child.processId();
    service->setFilter(QString::number(pid));
    std::optional<ProcessIdentity> found;
    waitUntil(
        [&] {
          for (const ProcessTreeRow& row : service->treeView().value()->rows) {
            if (row.identity.pid == pid) found = row.identity;
          }
          return found && screen->table()->showsTable();
        },
        20000);
    return found;
  }

  ProcessActionConfirmDialog* openDialog() {
    ProcessActionConfirmDialog* found = nullptr;
    waitUntil([&] {
      for (auto* dialog : screen->findChildren<ProcessActionConfirmDialog*>()) {
        if (dialog->isVisible()) found = dialog;
      }
      return found != nullptr;
    });
    return found;
  }

  QTemporaryDir directory;
  CoreLib lib;
  std::shared_ptr<CoreBridgeStartup> startup;
  std::shared_ptr<SettingsServiceImpl> settings;
  std::unique_ptr<ProcessServiceImpl> service;
  ScriptedUpdateService updates;
  ScriptedFileDialogs dialogs;
  std::unique_ptr<ProcessExplorerScreen> screen;
  std::vector<std::unique_ptr<QProcess>> children;
};

TEST_F(ExplorerEndToEndTest, TerminateConfirmedWithEnterEndsTheChildAndForceKillIgnoresEnter) {
  QProcess& victim = startChild();
  const std::optional<ProcessIdentity> identity = findByFilter(victim);
  ASSERT_TRUE(identity) << "child " << victim.processId() << " never showed up";

  const QFuture<void> terminate = screen->terminateProcess(*identity);
  ProcessActionConfirmDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->messageLabel()->text().contains(QStringLiteral("\"sleep\"")));
  QTest::keyClick(dialog, Qt::Key_Return);
  await(terminate, 30000);
  EXPECT_TRUE(waitUntil([&] { return victim.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(victim.exitStatus(), QProcess::CrashExit);  // ended by SIGTERM
  EXPECT_EQ(screen->notices()->history(), QStringList({"Terminate signal sent."}));

  QProcess& survivor = startChild();
  const std::optional<ProcessIdentity> other = findByFilter(survivor);
  ASSERT_TRUE(other);
  const QFuture<void> kill = screen->killProcess(*other);
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Return);
  QCoreApplication::processEvents();
  if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
  await(kill, 30000);
  EXPECT_EQ(survivor.state(), QProcess::Running);
  EXPECT_EQ(screen->notices()->history().size(), 1);
}

}  // namespace
}  // namespace kestrune::app
