/*
 * Implements the component registry and the provider tree views use to reach it. Registration is
 * deferred: the first lookup, listing or initialisation runs the registrations callback once. For
 * the shared registry that callback registers the Kestrune components against the platform
 * plugins, so setPlatformPlugins must run before the first request. initializeComponents chains
 * each entry's initializer in registration order on the registry's own context object. The
 * provider tree takes the entries when it is built and serves instances by type to any view below
 * it.
 */
#include "app/di/di.h"

#include <QResizeEvent>
#include <algorithm>

#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/repositories/impl/settings_repository_impl.h"
#include "app/services/impl/feed_app_update_service.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/services/impl/settings_service_impl.h"
#include "app/utils/async.h"
#include "runtime/plugin_registry.h"
#include "runtime/plugins/preference_store_plugin.h"

namespace kestrune::app::di {
namespace {

// Set by setPlatformPlugins; platformPlugins throws StateError while it is null.
runtime::PluginRegistry* sharedPlugins = nullptr;

// Awaits the initializers of `entries` from `index` on, one after the other.
QFuture<void> initializeFrom(std::shared_ptr<std::vector<ComponentEntry*>> entries,
                             std::size_t index, QObject* context) {
  // Past the last entry the chain ends with a ready future. Each step starts only from the
  // previous step's continuation, so an initializer runs after every earlier one has completed.
  if (index >= entries->size()) return async::ready();
  return async::then(
      (*entries)[index]->maybeExecuteInitializer(), context,
      [entries, index, context] { return initializeFrom(entries, index + 1, context); });
}

}  // namespace

void ComponentRegistry::ensureComponents() {
  if (registrationDone_) return;
  // The flag is set before the callback runs, so a registration that looks up a component does not
  // re-enter the callback.
  registrationDone_ = true;
  if (registrations_) registrations_(*this);
}

ComponentEntry& ComponentRegistry::entryFor(const std::type_info& type) {
  ensureComponents();
  const auto found = componentDefinitions_.find(std::type_index(type));
  // An unregistered type throws a StateError that names it.
  if (found == componentDefinitions_.end()) {
    throw StateError(QStringLiteral("Component not registered for type ") +
                     runtime::readableTypeName(type));
  }
  return *found->second.creationInfo;
}

std::vector<ComponentEntry*> ComponentRegistry::entries() {
  ensureComponents();
  std::vector<const Definition*> sorted;
  // The map is ordered by type_index, not by registration, so the definitions are sorted by their
  // registration number.
  for (const auto& [type, definition] : componentDefinitions_) sorted.push_back(&definition);
  std::sort(sorted.begin(), sorted.end(),
            [](const Definition* a, const Definition* b) { return a->nr < b->nr; });
  std::vector<ComponentEntry*> list;
  for (const Definition* definition : sorted) list.push_back(definition->creationInfo.get());
  return list;
}

QFuture<void> ComponentRegistry::initializeComponents(bool skipProcessAndUpdate) {
  ensureComponents();
  // A second call returns a ready future at once, even while the first chain is still running.
  if (initializationStarted_) return async::ready();
  initializationStarted_ = true;
  auto list = std::make_shared<std::vector<ComponentEntry*>>();
  for (ComponentEntry* entry : entries()) {
    // Matches on the interface each entry is registered under.
    const bool skipped =
        skipProcessAndUpdate && (entry->componentType() == typeid(ProcessService) ||
                                 entry->componentType() == typeid(AppUpdateService));
    if (!skipped) list->push_back(entry);
  }
  // The continuations run against the registry's own context_ object.
  return initializeFrom(std::move(list), 0, &context_);
}

void registerKestruneComponents(ComponentRegistry& registry, runtime::PluginRegistry& plugins) {
  registry.registerComponent(ComponentCreationInfo<RepositoryOperationTracker>(
      [] { return std::make_shared<RepositoryOperationTrackerImpl>(); }));
  registry.registerComponent(ComponentCreationInfo<SettingsRepository>([&plugins] {
    // The store's file path is read once, when the repository is made. The getter holds its own
    // reference to the store for as long as the repository keeps it.
    auto store = plugins.sharedService<runtime::PreferenceStore>();
    const QString path = store->filePath();
    return std::make_shared<SettingsRepositoryImpl>(
        path, [store = std::move(store)] { return store->settings(); });
  }));
  registry.registerComponent(ComponentCreationInfo<SettingsService>(
      [&registry] {
        return std::make_shared<SettingsServiceImpl>(
            registry.getComponentFor<SettingsRepository>());
      },
      [](SettingsService& service) { return service.initialize(); }));
  registry.registerComponent(ComponentCreationInfo<AppUpdateService>(
      [&plugins] {
        // Built on the update framework plugin, with the feed address and check interval taken
        // from FeedAppUpdateService's constants.
        return std::make_shared<FeedAppUpdateService>(
            plugins.sharedService<runtime::UpdateFramework>(),
            QString::fromLatin1(FeedAppUpdateService::kFeedUrl),
            FeedAppUpdateService::kCheckIntervalSeconds);
      },
      [](AppUpdateService& service) { return service.initialize(); }));
  registry.registerComponent(ComponentCreationInfo<ProcessRepository>(
      [] { return std::make_shared<CoreProcessRepository>(); }));
  registry.registerComponent(ComponentCreationInfo<SnapshotRepository>(
      [] { return std::make_shared<FileSnapshotRepository>(); }));
  // Registered last, so its initializer runs after the settings and update initializers. Its
  // factory reuses the one settings-service instance.
  registry.registerComponent(ComponentCreationInfo<ProcessService>(
      [&registry] {
        auto processRepository = registry.getComponentFor<ProcessRepository>();
        auto snapshotRepository = registry.getComponentFor<SnapshotRepository>();
        auto tracker = registry.getComponentFor<RepositoryOperationTracker>();
        auto settings = registry.getComponentFor<SettingsService>();
        return std::make_shared<ProcessServiceImpl>(std::move(processRepository),
                                                    std::move(snapshotRepository),
                                                    std::move(tracker), std::move(settings));
      },
      [](ProcessService& service) { return service.initialize(); }));
}

void setPlatformPlugins(runtime::PluginRegistry* plugins) {
  sharedPlugins = plugins;
}

runtime::PluginRegistry& platformPlugins() {
  if (!sharedPlugins) throw StateError(QStringLiteral("The platform plugins are not set."));
  return *sharedPlugins;
}

ComponentRegistry& sharedComponentRegistry() {
  // Lives to the end of the process: services outlive every widget.
  static auto* registry = new ComponentRegistry(
      [](ComponentRegistry& self) { registerKestruneComponents(self, platformPlugins()); });
  return *registry;
}

ComponentProviderTree::ComponentProviderTree(ComponentRegistry& registry,
                                             runtime::PluginRegistry& plugins,
                                             const RootFactory& makeRoot, QWidget* parent)
    : QWidget(parent), plugins_(plugins) {
  // The tree copies the entry pointers it is given; it does not own them, so the registry must
  // outlive it.
  for (ComponentEntry* entry : registry.entries())
    providers_.emplace_back(entry->componentType(), entry);
  // The root is made after the providers are filled, so the factory can already call provided().
  if (makeRoot) root_ = makeRoot(*this);
}

void ComponentProviderTree::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The root view always fills the tree.
  if (root_) root_->setGeometry(rect());
}

ComponentProviderTree* createComponentProviderTree(ComponentRegistry& registry,
                                                   runtime::PluginRegistry& plugins,
                                                   const RootFactory& makeRoot) {
  return new ComponentProviderTree(registry, plugins, makeRoot);
}

ComponentProviderTree& providerTreeFor(const QWidget* widget) {
  // The search starts at `widget` itself, so the tree can find itself.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* tree = qobject_cast<const ComponentProviderTree*>(w))
      return const_cast<ComponentProviderTree&>(*tree);
  }
  throw StateError(QStringLiteral("No component provider above this view."));
}

}  // namespace kestrune::app::di
