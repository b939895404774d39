/*
 * Keeps a fixed table of eight plugin names paired with their registration functions. It lists the
 * names, or registers each plugin under a registrar of its own name, both in table order. The
 * registry hands out one registrar per name and lets a plugin publish its own interface again. So
 * a second call to RegisterGeneratedPlugins reuses the same registrars and replaces each service.
 */
#include "runtime/generated_plugin_registrant.h"

#include <array>
#include <utility>

#include "runtime/plugin_registry.h"
#include "runtime/plugins/context_menus_plugin.h"
#include "runtime/plugins/file_dialogs_plugin.h"
#include "runtime/plugins/platform_info_plugins.h"
#include "runtime/plugins/preference_store_plugin.h"
#include "runtime/plugins/update_feed_plugin.h"
#include "runtime/plugins/window_manager_plugin.h"

namespace kestrune::runtime {
namespace {

using Register = void (*)(PluginRegistrar&);

const std::array<std::pair<const char*, Register>, 8>& plugins() {
  // A function-local static, built on the first call and shared by both functions below.
  static const std::array<std::pair<const char*, Register>, 8> list{{
      {"UpdateFeedPlugin", &UpdateFeedPlugin::registerWith},
      {"DeviceInformationPlugin", &DeviceInformationPlugin::registerWith},
      {"FileDialogsPlugin", &FileDialogsPlugin::registerWith},
      {"EngineContextPlugin", &EngineContextPlugin::registerWith},
      {"ScreenInformationPlugin", &ScreenInformationPlugin::registerWith},
      {"PreferenceStorePlugin", &PreferenceStorePlugin::registerWith},
      {"ContextMenusPlugin", &ContextMenusPlugin::registerWith},
      {"WindowManagerPlugin", &WindowManagerPlugin::registerWith},
  }};
  return list;
}

}  // namespace

QStringList generatedPluginNames() {
  QStringList names;
  for (const auto& [name, registerWith] : plugins()) names.push_back(QString::fromLatin1(name));
  return names;
}

void RegisterGeneratedPlugins(PluginRegistry& registry) {
  // Each plugin gets the registrar named after its table entry, so the registry's pluginNames
  // match generatedPluginNames in the same order.
  for (const auto& [name, registerWith] : plugins())
    registerWith(registry.registrarForPlugin(QString::fromLatin1(name)));
}

}  // namespace kestrune::runtime
