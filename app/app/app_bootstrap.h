#pragma once

#include <QFuture>

class QWidget;

namespace kestrune::runtime {
class PluginRegistry;
}

namespace kestrune::app {

namespace di {
class ComponentRegistry;
}

// Builds the application root, each step after the one before: logging, the desktop window, the
// components and their initializers, the exit hook (a close waits for pending settings to be
// written), then the component provider tree. Fails with the first step's failure.
QFuture<QWidget*> buildAppRoot(di::ComponentRegistry& registry, runtime::PluginRegistry& plugins);

// The same over the process-wide registry and plugins.
QFuture<QWidget*> buildAppRoot();

}  // namespace kestrune::app
