#pragma once

#include <QStringList>

namespace kestrune::runtime {

class PluginRegistry;

// The registration names of the eight platform plugins, in registration order.
QStringList generatedPluginNames();

// Registers the eight platform plugins with `registry`, each under its own registrar, in order:
// update feed, device information, file dialogs, engine context, screen information, preference
// store, context menus, window manager.
void RegisterGeneratedPlugins(PluginRegistry& registry);

}  // namespace kestrune::runtime
