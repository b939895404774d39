#pragma once

// The explorer screen with its frame (rail, header, toolbar, focus bar) on the real process service
// over the real core, with real settings and snapshots in a temporary directory.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/bridge/core_lib.h"
#include "app/l10n/l10n.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/screens/process_explorer_screen/explorer_chrome.h"
#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"
#include "app/screens/process_explorer_screen/window_header/window_header.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "explorer_test_support.h"

namespace kestrune::app::testing {

class ChromeLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    startup = std::make_shared<CoreBridgeStartup>(lib);
    auto core = std::make_shared<CoreProcessRepository>(
        QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)}, startup);
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    await(settings->updatePollingIntervalMs(250));
    service = std::make_unique<ProcessServiceImpl>(
        core,
        std::make_shared<FileSnapshotRepository>(directory.filePath(QStringLiteral("snapshots"))),
        std::make_shared<RepositoryOperationTrackerImpl>(), settings);
    await(service->initialize(), 30000);
    screen = std::make_unique<ProcessExplorerScreen>(
        ExplorerScreenDependencies{*service, *settings, updates, dialogs});
    installExplorerChrome(*screen);
    screen->setLocale(localeFor(AppLocalization::english));
    screen->resize(1180, 760);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    rail = screen->findChild<NavigationRailPane*>();
    toolbar = screen->findChild<Toolbar*>();
    header = screen->findChild<WindowHeader*>();
    focusBar = screen->findChild<SubtreeFocusBar*>();
    ASSERT_TRUE(rail && toolbar && header && focusBar);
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

  // Starts `program` with `arguments`; the test's tag in the arguments lets a filter find it.
  QProcess& startChild(const QString& program, const QStringList& arguments) {
    children.push_back(std::make_unique<QProcess>());
    QProcess& child = *children.back();
    child.start(program, arguments);
    EXPECT_TRUE(child.waitForStarted());
    return child;
  }

  // The identities of the visible rows whose pid is one of `pids`, in row order, once all show.
  std::vector<ProcessIdentity> rowsOf(const std::vector<std::int64_t>& pids) {
    std::vector<ProcessIdentity> found;
    waitUntil(
        [&] {
          found.clear();
          for (const ProcessTreeRow& row : service->treeView().value()->rows) {
            if (std::find(pids.begin(), pids.end(), row.identity.pid) != pids.end())
              found.push_back(row.identity);
          }
          return found.size() == pids.size();
        },
        20000);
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
  NavigationRailPane* rail = nullptr;
  Toolbar* toolbar = nullptr;
  WindowHeader* header = nullptr;
  SubtreeFocusBar* focusBar = nullptr;
  std::vector<std::unique_ptr<QProcess>> children;
};

}  // namespace kestrune::app::testing
