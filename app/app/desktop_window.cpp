/*
 * Sets up the main window through the runtime window manager and binds F11 to full screen.
 * configureDesktopWindow first waits for ensureInitialized, then passes the window options to
 * waitUntilReadyToShow. The show step is left to the callback given with those options, and a
 * failure there is only logged.
 */
#include "app/app/desktop_window.h"

#include <QShortcut>
#include <QWidget>

#include "app/app/startup_marks.h"
#include "app/utils/async.h"
#include "runtime/plugins/window_manager_plugin.h"

namespace kestrune::app {
namespace {

const Logger& windowLogger() {
  static const Logger logger(QStringLiteral("DesktopWindow"));
  return logger;
}

// The ready step: each call after the one before.
QFuture<void> showWindow(runtime::WindowManager& manager) {
  return async::attempt<void>([&manager] {
    manager.setTitle(QString::fromLatin1(kWindowTitle));
    manager.setMinimumSize(kWindowMinimumSize);
    manager.show();
    // The start-up mark is recorded after show and before focus.
    markStartup("window_shown");
    manager.focus();
  });
}

}  // namespace

QFuture<void> configureDesktopWindow(runtime::WindowManager& windowManager) {
  // The continuation uses the window manager as its context and captures it by reference, so the
  // manager must outlive the returned future.
  return async::then(windowManager.ensureInitialized(), &windowManager, [&windowManager] {
    runtime::WindowOptions options;
    options.size = kWindowSize;
    options.center = true;
    options.minimumSize = kWindowMinimumSize;
    options.title = QString::fromLatin1(kWindowTitle);
    options.titleBarStyle = runtime::TitleBarStyle::hidden;
    return windowManager.waitUntilReadyToShow(options, [&windowManager] {
      async::logFailure(showWindow(windowManager), windowLogger(),
                        QStringLiteral("Showing the window failed."));
    });
  });
}

DesktopWindowShortcuts::DesktopWindowShortcuts(QWidget* scope, runtime::WindowControls& window)
    : QObject(scope), window_(window), shortcut_(new QShortcut(QKeySequence(Qt::Key_F11), scope)) {
  // The WindowShortcut context makes F11 work anywhere in the scope's top-level window.
  shortcut_->setContext(Qt::WindowShortcut);
  shortcut_->setAutoRepeat(true);
  connect(shortcut_, &QShortcut::activated, this, &DesktopWindowShortcuts::toggleDesktopFullscreen);
}

void DesktopWindowShortcuts::toggleDesktopFullscreen() {
  // Reads the current state on every press, so each activation flips the state that is in force at
  // that moment.
  window_.setFullScreen(!window_.isFullScreen());
}

}  // namespace kestrune::app
