/*
 * Builds the explorer's navigation rail, window header, toolbar and subtree focus bar and hands
 * each to the matching setter on the screen. Each screen action is wrapped so that it first
 * checks, through a QPointer, that the screen still exists, then passes the action's result and a
 * fixed failure message to async::logFailure. The focus bar is fed by a small QObject that listens
 * to the process service's tree view and to the settings. Because those listeners fire inside the
 * service's publish, it only requests an update there, and the update reaches the bar later
 * through QueuedOnce.
 */
#include "app/screens/process_explorer_screen/explorer_chrome.h"

#include <QPointer>

#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"
#include "app/screens/process_explorer_screen/window_header/subtree_focus_bar.h"
#include "app/screens/process_explorer_screen/window_header/window_header.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/utils/async.h"
#include "app/utils/logger.h"
#include "app/utils/queued_once.h"

namespace kestrune::app {

namespace {

const Logger& chromeLogger() {
  static const Logger logger(QStringLiteral("ExplorerChrome"));
  return logger;
}

// Keeps the focus bar on the published tree view and privacy setting.
class FocusBarFeed : public QObject {
 public:
  // Parenting the feed to the bar means it is deleted with the bar. apply() runs once here so the
  // bar starts from the current values instead of waiting for the first publish.
  FocusBarFeed(SubtreeFocusBar* bar, ProcessService& process, SettingsService& settings)
      : QObject(bar), bar_(bar), process_(process), settings_(settings) {
    treeView_ = process_.treeView().listen([this](const ProcessTreeViewPtr&) { schedule(); });
    settingsSub_ = settings_.settings().listen([this](const AppSettingsPtr&) { schedule(); });
    apply();
  }

 private:
  void schedule() {
    // Listeners run inside the service's publish: only note the change here.
    applyLater_.request();
  }
  void apply() {
    const AppSettingsPtr& settings = settings_.settings().value();
    // Missing settings count as privacy mode off.
    bar_->setState(process_.treeView().value(), settings && settings->privacyMode);
  }

  SubtreeFocusBar* bar_;
  ProcessService& process_;
  SettingsService& settings_;
  Subscription treeView_;
  Subscription settingsSub_;
  // apply() is reached through this object rather than straight from the listeners.
  QueuedOnce applyLater_{this, [this] { apply(); }};
};

}  // namespace

void installExplorerChrome(ProcessExplorerScreen& screen) {
  const ExplorerScreenDependencies& deps = screen.dependencies();
  ProcessService& ps = deps.processService;
  QPointer<ProcessExplorerScreen> self(&screen);
  // run turns a member function of the screen into a callback. The callback does nothing once the
  // screen is gone; otherwise it forwards its arguments to the member and logs a failure with the
  // given text.
  auto run = [self](auto action, const char* failure) {
    return [self, action, failure](auto&&... args) {
      if (!self) return;
      async::logFailure(std::invoke(action, self.data(), std::forward<decltype(args)>(args)...),
                        chromeLogger(), QString::fromLatin1(failure));
    };
  };

  NavigationRailActions actions;
  // A rail entry selects like a click on its row: the table takes the keyboard focus.
  actions.selectProcess = [self](ProcessIdentity identity) {
    if (self) self->table()->selectRow(identity);
  };
  actions.takeSnapshot = run(&ProcessExplorerScreen::takeSnapshot, "Taking a snapshot failed.");
  actions.loadSnapshot = run(&ProcessExplorerScreen::loadSnapshot, "Loading a snapshot failed.");
  actions.exportSnapshot =
      run(&ProcessExplorerScreen::exportSnapshot, "Exporting a snapshot failed.");
  actions.deleteSnapshot =
      run(&ProcessExplorerScreen::deleteSnapshot, "Deleting a snapshot failed.");
  screen.setNavigationRail(
      new NavigationRailPane(ps, deps.settingsService, std::move(actions), deps.window));

  // The header starts from the screen's current inspector visibility, and the connection below
  // keeps it in step afterwards.
  auto* header = new WindowHeader(
      screen.inspectorVisible(),
      run(&ProcessExplorerScreen::checkForUpdates, "Checking for updates failed."),
      [self] {
        if (self) self->toggleInspector();
      },
      deps.window);
  QObject::connect(&screen, &ProcessExplorerScreen::inspectorVisibleChanged, header,
                   &WindowHeader::setInspectorShown);
  screen.setWindowHeader(header);

  screen.setToolbar(
      new Toolbar(ps, deps.settingsService,
                  run(&ProcessExplorerScreen::openPreferences, "Opening the preferences failed.")));

  // Both buttons call the process service directly. Capturing ps by reference relies on the
  // dependencies outliving the screen.
  auto* focusBar =
      new SubtreeFocusBar([&ps] { ps.popSubtreeFocus(); }, [&ps] { ps.clearSubtreeFocus(); });
  // The bar owns the feed as its Qt parent, so the pointer is not kept.
  new FocusBarFeed(focusBar, ps, deps.settingsService);
  screen.setFocusBar(focusBar);
}

}  // namespace kestrune::app
