/*
 * Builds the makers that ProcessExplorerScreen calls to create its rail, header, toolbar, focus
 * bar, inspector divider, inspector and preferences dialog, each bound to the services in the
 * dependencies. Screen actions are wrapped by run(), which holds the screen through a QPointer and
 * logs a failed future. FocusBarFeed keeps the focus bar in step with the service's tree view and
 * the settings, and defers each update out of the publish. buildProcessExplorer passes these
 * parts, built from the same dependencies, to the screen's constructor.
 */
#include "app/screens/process_explorer_screen/process_explorer.h"

#include <QPointer>

#include "app/models/app_settings.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector/inspector_divider.h"
#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"
#include "app/screens/process_explorer_screen/preferences/preferences_dialog.h"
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

// A function-local static: built on first use and shared by every callback made by run().
const Logger& explorerLogger() {
  static const Logger logger(QStringLiteral("ProcessExplorer"));
  return logger;
}

// A callback that runs one of the screen's actions while the screen exists; its failure is logged.
template <typename Action>
auto run(QPointer<ProcessExplorerScreen> screen, Action action, const char* failure) {
  // The callback forwards whatever arguments its caller passes, after the screen pointer:
  // loadSnapshot gets the chosen path, takeSnapshot gets none.
  return [screen, action, failure](auto&&... args) {
    // The QPointer reads null once the screen is destroyed, so a click that arrives later does
    // nothing.
    if (!screen) return;
    // std::invoke with a member function pointer calls screen->action(args...); the future it
    // returns is handed to logFailure with the given message.
    async::logFailure(std::invoke(action, screen.data(), std::forward<decltype(args)>(args)...),
                      explorerLogger(), QString::fromLatin1(failure));
  };
}

// Keeps the focus bar on the published tree view and privacy setting.
class FocusBarFeed : public QObject {
 public:
  // Parented to the bar, so the feed and both subscriptions go away together with the bar.
  FocusBarFeed(SubtreeFocusBar* bar, ProcessService& process, SettingsService& settings)
      : QObject(bar), bar_(bar), process_(process), settings_(settings) {
    treeView_ = process_.treeView().listen([this](const ProcessTreeViewPtr&) { schedule(); });
    settingsSub_ = settings_.settings().listen([this](const AppSettingsPtr&) { schedule(); });
    // Applied once right away, so the bar shows the current tree view before any later publish.
    apply();
  }

 private:
  void schedule() {
    // Listeners run inside the service's publish: only note the change here.
    applyLater_.request();
  }
  void apply() {
    const AppSettingsPtr& settings = settings_.settings().value();
    // Privacy mode counts as off while no settings have been published.
    bar_->setState(process_.treeView().value(), settings && settings->privacyMode);
  }

  SubtreeFocusBar* bar_;
  ProcessService& process_;
  SettingsService& settings_;
  Subscription treeView_;
  Subscription settingsSub_;
  // Both listeners only request this; apply() reads the services' current values itself, so the
  // values passed to the listeners are not needed.
  QueuedOnce applyLater_{this, [this] { apply(); }};
};

}  // namespace

ExplorerScreenParts processExplorerParts(const ExplorerScreenDependencies& deps) {
  ProcessService& ps = deps.processService;
  SettingsService& settings = deps.settingsService;
  runtime::WindowControls* window = deps.window;
  ExplorerScreenParts parts;
  // Each maker keeps a QPointer to the screen rather than the reference it is given, so callbacks
  // that fire after the screen is gone are ignored.
  parts.navigationRail = [&ps, &settings, window](ProcessExplorerScreen& screen) -> QWidget* {
    const QPointer<ProcessExplorerScreen> self(&screen);
    NavigationRailActions actions;
    // A rail entry selects like a click on its row: the table takes the keyboard focus.
    actions.selectProcess = [self](ProcessIdentity identity) {
      if (self) self->table()->selectRow(identity);
    };
    actions.takeSnapshot =
        run(self, &ProcessExplorerScreen::takeSnapshot, "Taking a snapshot failed.");
    actions.loadSnapshot =
        run(self, &ProcessExplorerScreen::loadSnapshot, "Loading a snapshot failed.");
    actions.exportSnapshot =
        run(self, &ProcessExplorerScreen::exportSnapshot, "Exporting a snapshot failed.");
    actions.deleteSnapshot =
        run(self, &ProcessExplorerScreen::deleteSnapshot, "Deleting a snapshot failed.");
    return new NavigationRailPane(ps, settings, std::move(actions), window);
  };
  // The header starts with the screen's current inspector visibility; the connection below keeps
  // it in step afterwards.
  parts.windowHeader = [window](ProcessExplorerScreen& screen) -> QWidget* {
    const QPointer<ProcessExplorerScreen> self(&screen);
    auto* header = new WindowHeader(
        screen.inspectorVisible(),
        run(self, &ProcessExplorerScreen::checkForUpdates, "Checking for updates failed."),
        [self] {
          if (self) self->toggleInspector();
        },
        window);
    // The header is the context of this connection, so the connection ends when the header is
    // destroyed.
    QObject::connect(&screen, &ProcessExplorerScreen::inspectorVisibleChanged, header,
                     &WindowHeader::setInspectorShown);
    return header;
  };
  parts.toolbar = [&ps, &settings](ProcessExplorerScreen& screen) -> QWidget* {
    return new Toolbar(
        ps, settings,
        run(QPointer<ProcessExplorerScreen>(&screen), &ProcessExplorerScreen::openPreferences,
            "Opening the preferences failed."));
  };
  parts.focusBar = [&ps, &settings](ProcessExplorerScreen&) -> QWidget* {
    // The bar's two callbacks act on the service directly and need no screen pointer.
    auto* focusBar =
        new SubtreeFocusBar([&ps] { ps.popSubtreeFocus(); }, [&ps] { ps.clearSubtreeFocus(); });
    // Parented to the focus bar in its constructor, so it is not left unowned.
    new FocusBarFeed(focusBar, ps, settings);
    return focusBar;
  };
  parts.inspectorDivider = [&settings](ProcessExplorerScreen& screen) -> QWidget* {
    const QPointer<ProcessExplorerScreen> self(&screen);
    return new InspectorDivider(settings, [self] {
      // Once the screen is gone the divider falls back to the largest allowed inspector width.
      return self ? self->inspectorWidthLimit() : settings_limits::maxInspectorWidth;
    });
  };
  parts.inspector = [&ps, &settings](ProcessExplorerScreen&) -> QWidget* {
    return new Inspector(ps, settings);
  };
  // Takes a parent rather than the screen; the screen's openPreferences passes itself.
  parts.preferencesDialog = [&settings](QWidget* parent) -> QDialog* {
    return new PreferencesDialog(settings, parent);
  };
  return parts;
}

ProcessExplorerScreen* buildProcessExplorer(const ExplorerScreenDependencies& deps,
                                            QWidget* parent) {
  return new ProcessExplorerScreen(deps, processExplorerParts(deps), parent);
}

}  // namespace kestrune::app
