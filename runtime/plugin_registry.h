#pragma once

// Platform plugins and how the app finds them. The host asks the registry for one registrar per
// plugin name and lets each plugin publish its services there, typed by interface:
//
//   registrar.publish<FileDialogs>(std::make_shared<QtFileDialogs>(...));   // in a plugin
//   FileDialogs& dialogs = registry.service<FileDialogs>();                  // in the app
//
// A service nobody published fails with a PluginError naming its type.

#include <execinfo.h>

#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include "runtime/type_name.h"

class QWidget;

namespace kestrune::runtime {

// A failed plugin lookup, registration or call; the text names the plugin or service. It keeps the
// call stack of the place that raised it (innermost first), which the app shows under the text.
class PluginError : public std::runtime_error {
 public:
  explicit PluginError(const QString& message) : std::runtime_error(message.toStdString()) {
    frameCount_ = backtrace(frames_.data(), static_cast<int>(frames_.size()));
  }

  // The return addresses of the raising call stack; the first frameCount() are set.
  const std::array<void*, 32>& frames() const { return frames_; }
  int frameCount() const { return frameCount_; }

 private:
  std::array<void*, 32> frames_{};
  int frameCount_ = 0;
};

class PluginRegistry;

// What one plugin registers with: its name, the view it serves and where its services go.
class PluginRegistrar {
 public:
  PluginRegistrar(PluginRegistry& registry, QString pluginName)
      : registry_(registry), name_(std::move(pluginName)) {}
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const QString& pluginName() const { return name_; }
  PluginRegistry& registry() { return registry_; }

  // The view the plugins serve (its window is the app's window).
  QWidget* view();

  // Publishes `service` under the interface T; a second plugin publishing T fails.
  template <typename T>
  void publish(std::shared_ptr<T> service);

 private:
  PluginRegistry& registry_;
  QString name_;
};

// Hands out one registrar per plugin name and finds published services by interface.
class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;

  // The registrar for `pluginName`: created on the first request, the same one afterwards.
  PluginRegistrar& registrarForPlugin(const QString& pluginName);

  // The plugin names in the order their registrars were first asked for.
  QStringList pluginNames() const;

  // Whether a service of interface T was published.
  template <typename T>
  bool hasService() const {
    return services_.contains(std::type_index(typeid(T)));
  }

  // The published service of interface T; fails with PluginError naming T when none was published.
  template <typename T>
  T& service() const {
    return *std::static_pointer_cast<T>(find(typeid(T)));
  }

  // The same, shared.
  template <typename T>
  std::shared_ptr<T> sharedService() const {
    return std::static_pointer_cast<T>(find(typeid(T)));
  }

  // The view the plugins serve.
  virtual QWidget* pluginView() = 0;

 private:
  friend class PluginRegistrar;
  struct Published {
    QString pluginName;
    std::shared_ptr<void> service;
  };

  void insert(const std::type_info& type, const QString& pluginName, std::shared_ptr<void> service);
  std::shared_ptr<void> find(const std::type_info& type) const;

  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
  std::map<std::type_index, Published> services_;
};

template <typename T>
void PluginRegistrar::publish(std::shared_ptr<T> service) {
  registry_.insert(typeid(T), name_, std::static_pointer_cast<void>(std::move(service)));
}

}  // namespace kestrune::runtime
