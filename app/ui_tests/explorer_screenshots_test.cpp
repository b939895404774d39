/*
 * Renders the explorer from a hand-built tree and writes PNG files of the screen and its
 * confirmation dialogs for every screenshot look. fixtureTree fills a copy of the empty view with
 * nine rows that cover selection, pins, search hits, CPU heat, a spawned row, a terminated zombie
 * and a non-ASCII name. The test builds a new screen on the recording service for each look,
 * publishes the tree and hovers the table. After the screen grab it requests a kill and a
 * terminate, then grabs and rejects each dialog that opens, so both futures can finish before the
 * next look.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "app/theme/fonts.h"
#include "app/theme/theme_context.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// A tree with every kind of row: selected, pinned, search hits, heat, a ghost and a newcomer.
std::shared_ptr<ProcessTreeView> fixtureTree() {
  // Starts from a copy of the shared empty view, so the empty view itself is never changed.
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  // The same sixteen samples serve as CPU history for several rows.
  const QList<double> wave = {2, 5, 9, 14, 11, 8, 20, 35, 30, 22, 18, 25, 40, 38, 31, 29};
  const RowSpec rows[] = {
      {.pid = 1,
       .name = "systemd",
       .treeCpu = 182,
       .hasChildren = true,
       .expanded = true,
       .descendants = 9,
       .history = wave},
      {.pid = 412,
       .name = "gnome-shell",
       .depth = 1,
       .treeCpu = 61.5,
       .hasChildren = true,
       .expanded = true,
       .descendants = 3,
       .status = ProcessStatus::running,
       .history = wave},
      {.pid = 530,
       .name = "firefox",
       .depth = 2,
       .treeCpu = 48.2,
       .hasChildren = true,
       .descendants = 2,
       .matched = {"name"},
       .status = ProcessStatus::running,
       .history = wave},
      {.pid = 533, .name = "Web Content", .depth = 3, .treeCpu = 9.96, .history = wave},
      {.pid = 777,
       .name = "kworker/u16:3",
       .depth = 1,
       .treeCpu = 0.4,
       .marker = ProcessChangeMarker::spawned},
      {.pid = 778,
       .name = "cc1plus",
       .depth = 1,
       .treeCpu = 0,
       .marker = ProcessChangeMarker::terminated,
       .status = ProcessStatus::zombie},
      {.pid = 801, .name = "firewalld", .depth = 1, .treeCpu = 0.05, .matched = {"name"}},
      {.pid = 902, .name = "sleep", .depth = 1, .status = ProcessStatus::stopped},
      {.pid = 903, .name = "\u00e9lan-daemon", .depth = 1, .treeCpu = 3},
  };
  for (const RowSpec& spec : rows) view->rows.push_back(makeTreeRow(spec));
  view->rows[0].history(HistoryKind::treeCpu) = wave;
  // Selection and pins use fixtureIdentity, so their start times match the rows built from the
  // same pids.
  view->selectedIdentity = fixtureIdentity(412);
  view->pinnedIdentities = {fixtureIdentity(530), fixtureIdentity(412)};
  // "fire" fits firefox and firewalld, the two rows whose spec marks the name column as matched.
  view->treeSearch = QStringLiteral("fire");
  view->treeCpuScale = 40;
  view->treeLockState.interactionLocked = true;
  return view;
}

// Writes screenshots of the explorer into $KESTRUNE_SCREENSHOT_DIR (skipped without it).
TEST(ExplorerScreenshots, FixtureTreeAndDialogs) {
  const QString out = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "set KESTRUNE_SCREENSHOT_DIR to write screenshots";
  QDir().mkpath(out);
  registerKestruneFonts();
  QTemporaryDir directory;
  RecordingProcessService service;
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
  ScriptedUpdateService updates;
  ScriptedFileDialogs dialogs;

  for (const ScreenshotLook& shot : kScreenshotLooks) {
    await(settings->updatePrivacyMode(shot.privacy));
    // A new screen for each look starts with the privacy setting just stored.
    ProcessExplorerScreen screen(ExplorerScreenDependencies{service, *settings, updates, dialogs});
    applyLook(&screen, shot);
    screen.resize(1180, 520);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // The tree is published after the window is exposed, so the first layout already has the
    // screen's final size.
    service.publish(fixtureTree());
    QTest::qWait(50);
    QTest::mouseMove(screen.table()->tableView()->viewport(), QPoint(400, 5 * 37 + 10));
    QTest::qWait(50);
    ASSERT_TRUE(screen.grab().save(out + QStringLiteral("/explorer-%1.png").arg(shot.name)));

    const QFuture<void> kill = screen.killProcess(fixtureIdentity(530));
    const QFuture<void> terminate = screen.terminateProcess(fixtureIdentity(533));
    QTest::qWait(50);
    int index = 0;
    // Dialogs are numbered in findChildren order. Rejecting each one lets its pending future
    // finish.
    for (auto* dialog : screen.findChildren<ProcessActionConfirmDialog*>()) {
      ASSERT_TRUE(dialog->grab().save(
          out + QStringLiteral("/dialog-%1-%2.png").arg(shot.name).arg(index++)));
      dialog->reject();
    }
    waitFor(kill);
    waitFor(terminate);
  }
}

}  // namespace
}  // namespace kestrune::app
