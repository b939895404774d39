/*
 * Builds the main window at a fixed initial geometry with an application-wide Quit shortcut, puts
 * a view host for the app library at its centre and registers the platform plugins with it.
 * Nothing here shows the window unless loading the library failed.
 */
#include "host/main_window.h"

#include <QAction>
#include <QKeySequence>

#include "runtime/generated_plugin_registrant.h"
#include "runtime/view_host.h"

namespace kestrune::host {

MainWindow::MainWindow(const QString& appLibraryPath, QWidget* parent) : QMainWindow(parent) {
  setGeometry(kInitialGeometry);
  auto* quit = new QAction(this);
  quit->setShortcut(QKeySequence::Quit);
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  addAction(quit);
  awakeFromNib(appLibraryPath);
}

void MainWindow::awakeFromNib(const QString& appLibraryPath) {
  viewHost_ = new runtime::ViewHost(
      appLibraryPath.isEmpty() ? runtime::ViewHost::defaultAppLibraryPath() : appLibraryPath);
  // The frame is saved before setCentralWidget and put back after it, so the initial geometry
  // survives the change of central widget.
  const QRect frame = geometry();
  setCentralWidget(viewHost_);
  setGeometry(frame);
  runtime::RegisterGeneratedPlugins(*viewHost_);
  // The app shows the window itself once it runs; an app that never ran leaves that to us.
  auto showOnFailure = [this] {
    if (!viewHost_->loadError().isEmpty()) show();
  };
  connect(viewHost_, &runtime::ViewHost::entryFinished, this, showOnFailure);
  // A load that already failed is also checked once the event loop runs, through the queued call.
  if (!viewHost_->loadError().isEmpty())
    QMetaObject::invokeMethod(this, showOnFailure, Qt::QueuedConnection);
}

}  // namespace kestrune::host
