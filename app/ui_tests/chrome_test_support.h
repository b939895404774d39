#pragma once

// The explorer screen with the app's frame (rail, header, toolbar, focus bar; a plain surface for
// the inspector) on the real process service over the real core, with real settings and snapshots
// in a temporary directory.

#include <gtest/gtest.h>

#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"
#include "app/screens/process_explorer_screen/window_header/subtree_focus_bar.h"
#include "app/screens/process_explorer_screen/window_header/window_header.h"
#include "live_explorer_fixture.h"

namespace kestrune::app::testing {

class ChromeLiveTest : public LiveExplorerTest {
 protected:
  void SetUp() override {
    LiveExplorerTest::SetUp();
    if (HasFatalFailure()) return;
    rail = screen->findChild<NavigationRailPane*>();
    toolbar = screen->findChild<Toolbar*>();
    header = screen->findChild<WindowHeader*>();
    focusBar = screen->findChild<SubtreeFocusBar*>();
    ASSERT_TRUE(rail && toolbar && header && focusBar);
  }

  void beforeServiceStarts() override { await(settings->updatePollingIntervalMs(250)); }
  ExplorerScreenParts screenParts() override {
    ExplorerScreenParts parts = processExplorerParts(dependencies());
    parts.inspectorDivider = nullptr;
    parts.inspector = nullptr;
    return parts;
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
        // A machine with tens of thousands of processes takes seconds per poll.
        testing::liveDeadlineMs(60000));
    return found;
  }

  NavigationRailPane* rail = nullptr;
  Toolbar* toolbar = nullptr;
  WindowHeader* header = nullptr;
  SubtreeFocusBar* focusBar = nullptr;
};

}  // namespace kestrune::app::testing
