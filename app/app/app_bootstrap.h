#pragma once

#include <QFuture>

#include "app/di/di.h"

class QWidget;

namespace kestrune::runtime {
class PluginRegistry;
}

namespace kestrune::app {

// Builds the application root, each step after the one before: logging, the desktop window, the
// components and their initializers, the exit hook (a close waits for pending settings to be
// written), then the component provider tree around the root view `makeRoot` makes. Fails with
// the first step's failure.
QFuture<QWidget*> buildAppRoot(di::ComponentRegistry& registry, runtime::PluginRegistry& plugins,
                               di::RootFactory makeRoot);

// The same over the process-wide registry and plugins.
QFuture<QWidget*> buildAppRoot(di::RootFactory makeRoot);

}  // namespace kestrune::app
