/*
 * Keeps registrars in a vector found by name, and published services in a map keyed by interface
 * type. Services go in through insert and come out through find, and both throw PluginError with
 * the type's readable name.
 */
#include "runtime/plugin_registry.h"

namespace kestrune::runtime {

QWidget* PluginRegistrar::view() {
  return registry_.pluginView();
}

PluginRegistrar& PluginRegistry::registrarForPlugin(const QString& pluginName) {
  // The scan stops at the first match, so each name has exactly one registrar and pluginNames
  // keeps the order of first requests.
  for (const auto& registrar : registrars_) {
    if (registrar->pluginName() == pluginName) return *registrar;
  }
  // Each registrar lives behind a unique_ptr, so references handed out stay valid when the vector
  // grows.
  registrars_.push_back(std::make_unique<PluginRegistrar>(*this, pluginName));
  return *registrars_.back();
}

QStringList PluginRegistry::pluginNames() const {
  QStringList names;
  for (const auto& registrar : registrars_) names.push_back(registrar->pluginName());
  return names;
}

void PluginRegistry::insert(const std::type_info& type, const QString& pluginName,
                            std::shared_ptr<void> service) {
  const auto found = services_.find(std::type_index(type));
  // Only a different plugin publishing the same interface fails; the same plugin publishing again
  // replaces its earlier service.
  if (found != services_.end() && found->second.pluginName != pluginName) {
    throw PluginError(QStringLiteral("Platform service %1 is already published by %2.")
                          .arg(readableTypeName(type), found->second.pluginName));
  }
  services_[std::type_index(type)] = Published{pluginName, std::move(service)};
}

std::shared_ptr<void> PluginRegistry::find(const std::type_info& type) const {
  const auto found = services_.find(std::type_index(type));
  if (found == services_.end()) {
    throw PluginError(
        QStringLiteral("No platform plugin provides %1.").arg(readableTypeName(type)));
  }
  return found->second.service;
}

}  // namespace kestrune::runtime
