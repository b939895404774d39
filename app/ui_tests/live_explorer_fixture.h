#pragma once

// The explorer screen on the real process and settings services over the real core, with settings
// and snapshots in a temporary directory, acting on children the test starts. Derived fixtures
// adjust the settings before the service starts, choose the screen's pieces (none by default: plain
// surfaces around the table) and adjust the screen before it shows.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "app/bridge/core_lib.h"
#include "app/l10n/l10n.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "explorer_test_support.h"

namespace kestrune::app::testing {

class LiveExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    startup = std::make_shared<CoreBridgeStartup>(lib);
    auto core = std::make_shared<CoreProcessRepository>(
        QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)}, startup);
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    beforeServiceStarts();
    service = std::make_unique<ProcessServiceImpl>(
        core,
        std::make_shared<FileSnapshotRepository>(directory.filePath(QStringLiteral("snapshots"))),
        std::make_shared<RepositoryOperationTrackerImpl>(), settings, timerSource());
    await(service->initialize());
    screen = std::make_unique<ProcessExplorerScreen>(dependencies(), screenParts());
    beforeScreenShows();
    screen->setLocale(localeFor(AppLocalization::english));
    screen->resize(1180, 760);
    ASSERT_TRUE(showActive(*screen)) << "the window did not become active";
  }

  void TearDown() override {
    screen.reset();
    for (auto& child : children) {
      if (child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished(testing::liveDeadlineMs());
      }
    }
    service.reset();
    QCoreApplication::processEvents();
  }

  virtual void beforeServiceStarts() {}
  virtual ExplorerScreenParts screenParts() { return {}; }
  virtual void beforeScreenShows() {}
  // The dependencies the screen was built with.
  ExplorerScreenDependencies dependencies() {
    return ExplorerScreenDependencies{*service, *settings, updates, dialogs};
  }
  // The timers the service polls with; null for real Qt timers.
  virtual std::shared_ptr<TimerSource> timerSource() { return nullptr; }

  // Starts `program` with `arguments` (a long sleep by default).
  QProcess& startChild(const QString& program = QStringLiteral("sleep"),
                       const QStringList& arguments = {QStringLiteral("120")}) {
    children.push_back(std::make_unique<QProcess>());
    QProcess& child = *children.back();
    child.start(program, arguments);
    EXPECT_TRUE(child.waitForStarted(testing::liveDeadlineMs()));
    return child;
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

}  // namespace kestrune::app::testing
