#pragma once

// The component registry: every service and repository interface bound to its one implementation,
// created on first request, initialised once in registration order at start-up, and handed to the
// interface by type through the provider tree (the root widget):
//
//   SettingsService& settings = componentFor<SettingsService>(this);   // in any view under the
//   root auto settings = getComponentFor<SettingsService>();                 // outside the widget
//   tree

#include <QObject>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "app/di/component_creation_info.h"
#include "app/utils/errors.h"
#include "runtime/plugin_registry.h"
#include "runtime/type_name.h"

namespace kestrune::app::di {

// The registry. The app uses one for the whole process (sharedComponentRegistry); tests make their
// own.
class ComponentRegistry {
 public:
  // One registered component and its registration number (0 for the first).
  struct Definition {
    std::unique_ptr<ComponentEntry> creationInfo;
    int nr = 0;
  };
  using Registrations = std::function<void(ComponentRegistry&)>;

  // `registrations` registers the components at the first request of any.
  explicit ComponentRegistry(Registrations registrations)
      : registrations_(std::move(registrations)) {}
  ComponentRegistry(const ComponentRegistry&) = delete;
  ComponentRegistry& operator=(const ComponentRegistry&) = delete;

  // Registers a component under T (from `registrations`).
  template <typename T>
  void registerComponent(ComponentCreationInfo<T> info) {
    const std::type_index type(typeid(T));
    if (!componentDefinitions_.contains(type)) order_.push_back(type);
    componentDefinitions_[type] =
        Definition{std::make_unique<ComponentCreationInfo<T>>(std::move(info)),
                   static_cast<int>(order_.size()) - 1};
  }

  // The one instance of T; fails with StateError "Component not registered for type <T>".
  template <typename T>
  std::shared_ptr<T> getComponentFor() {
    return static_cast<ComponentCreationInfo<T>&>(entryFor(typeid(T))).instance();
  }

  // Runs the initializers once, in registration order; `skipProcessAndUpdate` skips those of the
  // process service and the update service. A second call completes at once.
  QFuture<void> initializeComponents(bool skipProcessAndUpdate);

  // The registered entries in registration order.
  std::vector<ComponentEntry*> entries();
  // The entry of T, or null.
  template <typename T>
  ComponentCreationInfo<T>* findEntry() {
    ensureComponents();
    const auto found = componentDefinitions_.find(typeid(T));
    return found == componentDefinitions_.end()
               ? nullptr
               : static_cast<ComponentCreationInfo<T>*>(found->second.creationInfo.get());
  }

  // Test hook: replaces the factory of T (before its instance exists).
  template <typename T>
  void replaceFactory(typename ComponentCreationInfo<T>::Factory factory) {
    static_cast<ComponentCreationInfo<T>&>(entryFor(typeid(T))).factory = std::move(factory);
  }

  bool registrationDone() const { return registrationDone_; }
  bool initializationStarted() const { return initializationStarted_; }

 private:
  void ensureComponents();
  ComponentEntry& entryFor(const std::type_info& type);

  Registrations registrations_;
  std::vector<std::type_index> order_;
  std::map<std::type_index, Definition> componentDefinitions_;
  bool registrationDone_ = false;
  bool initializationStarted_ = false;
  QObject context_;
};

// Registers Kestrune's seven components; the platform services come from `plugins`.
void registerKestruneComponents(ComponentRegistry& registry, runtime::PluginRegistry& plugins);

// Sets the plugin registry of the process-wide component registry (the app's entry does, first).
void setPlatformPlugins(runtime::PluginRegistry* plugins);
runtime::PluginRegistry& platformPlugins();

// The process-wide registry with Kestrune's components.
ComponentRegistry& sharedComponentRegistry();

template <typename T>
std::shared_ptr<T> getComponentFor() {
  return sharedComponentRegistry().getComponentFor<T>();
}

inline QFuture<void> initializeComponents(bool skipProcessAndUpdate) {
  return sharedComponentRegistry().initializeComponents(skipProcessAndUpdate);
}

class ComponentProviderTree;

// Makes the root view inside the provider tree (the composition root passes the app's).
using RootFactory = std::function<QWidget*(ComponentProviderTree& tree)>;

// The root of the interface: one provider per registered component around the root view.
class ComponentProviderTree : public QWidget {
  Q_OBJECT

 public:
  // The root view comes from `makeRoot`, once the providers are in place.
  ComponentProviderTree(ComponentRegistry& registry, runtime::PluginRegistry& plugins,
                        const RootFactory& makeRoot, QWidget* parent = nullptr);

  // The instance of T from its provider; fails like getComponentFor.
  template <typename T>
  T& provided() const {
    for (const auto& [type, entry] : providers_) {
      if (type == std::type_index(typeid(T)))
        return *std::static_pointer_cast<T>(entry->erasedInstance());
    }
    throw StateError(QStringLiteral("Component not registered for type ") +
                     runtime::readableTypeName(typeid(T)));
  }

  runtime::PluginRegistry& plugins() const { return plugins_; }

  // The root view inside.
  QWidget* root() const { return root_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<std::pair<std::type_index, ComponentEntry*>> providers_;
  runtime::PluginRegistry& plugins_;
  QWidget* root_ = nullptr;
};

// Returns the root of the interface for `registry`, around the root view `makeRoot` makes.
ComponentProviderTree* createComponentProviderTree(ComponentRegistry& registry,
                                                   runtime::PluginRegistry& plugins,
                                                   const RootFactory& makeRoot);

// The nearest provider tree up `widget`'s parent chain; fails with StateError when there is none.
ComponentProviderTree& providerTreeFor(const QWidget* widget);

// The component T for a view under the root.
template <typename T>
T& componentFor(const QWidget* widget) {
  return providerTreeFor(widget).provided<T>();
}

}  // namespace kestrune::app::di
