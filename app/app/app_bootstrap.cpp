/*
 * Chains the start-up steps into one future that yields the root widget: a check that a
 * QApplication is running, logging, the desktop window, component initialization, and finally the
 * exit hook and the provider tree. Each step is attached with async::then to the one before, with
 * qApp as the context object. The lambdas capture the registry and plugins by reference, so both
 * must outlive the returned future. The second overload passes the process-wide registry and
 * plugins.
 */
#include "app/app/app_bootstrap.h"

#include <QApplication>

#include "app/app/desktop_window.h"
#include "app/app/logging_utils.h"
#include "app/di/di.h"
#include "app/services/settings_service.h"
#include "app/utils/async.h"
#include "runtime/plugins/window_manager_plugin.h"

namespace kestrune::app {
namespace {

const Logger& bootstrapLogger() {
  static const Logger logger(QStringLiteral("AppBootstrap"));
  return logger;
}

// The exit hook: a close of the window waits until a pending settings write is on disk.
void registerExitHook(di::ComponentRegistry& registry, runtime::WindowManager& windowManager) {
  // The handler keeps references to the registry and the window manager, so both must stay alive
  // for as long as the window manager can call it.
  windowManager.setExitRequestHandler([&registry, &windowManager]() -> QFuture<void> {
    QFuture<void> flushed;
    try {
      // Looking up the service or starting the flush can throw at once; the catch turns that into
      // a failed future, so a thrown error and a failed write both reach the same logging path
      // below.
      flushed = registry.getComponentFor<SettingsService>()->flush();
    } catch (...) {
      flushed = async::failedWith<void>(std::current_exception());
    }
    // Leaving is never refused: a failed write is logged and the app still quits.
    return async::whenFinished(flushed, &windowManager, [](const QFuture<void>& done) {
      // failureOf yields the error only for a failed future; a successful flush logs nothing.
      if (auto error = async::failureOf(done)) {
        bootstrapLogger().warning(QStringLiteral("Writing the settings before quitting failed."),
                                  error);
      }
    });
  });
}

}  // namespace

QFuture<QWidget*> buildAppRoot(di::ComponentRegistry& registry, runtime::PluginRegistry& plugins,
                               di::RootFactory makeRoot) {
  QObject* context = qApp;
  // The check throws inside attempt, so a missing QApplication comes back as a failed future
  // instead of escaping from buildAppRoot as an exception.
  auto steps = async::attempt<void>([] {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      throw StateError(QStringLiteral("The interface runtime is not running."));
    }
  });
  auto logging = async::then(steps, context, [] { return LoggingUtils::initLogging(); });
  auto window = async::then(logging, context, [&plugins] {
    return configureDesktopWindow(plugins.service<runtime::WindowManager>());
  });
  auto components =
      async::then(window, context, [&registry] { return registry.initializeComponents(false); });
  return async::then(components, context,
                     [&registry, &plugins, makeRoot = std::move(makeRoot)]() -> QWidget* {
                       // The hook is registered only after the components were initialized, which
                       // is the last step before the tree is built.
                       registerExitHook(registry, plugins.service<runtime::WindowManager>());
                       return di::createComponentProviderTree(registry, plugins, makeRoot);
                     });
}

QFuture<QWidget*> buildAppRoot(di::RootFactory makeRoot) {
  return buildAppRoot(di::sharedComponentRegistry(), di::platformPlugins(), std::move(makeRoot));
}

}  // namespace kestrune::app
