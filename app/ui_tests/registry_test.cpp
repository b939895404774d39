/*
 * Checks the component registry that AppShell builds over the real components: the order its seven
 * entries are registered in, the error for a type nobody registered, lazy creation, and how
 * initializeComponents orders, skips, stops and repeats. Counts and count<T> wrap each entry's
 * factory and initializer in place, so they record only what runs after countAll. The wrappers
 * note a creation before the original factory runs. A collaborator made inside another component's
 * factory is therefore listed after the component that asked for it.
 */
#include <QObject>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/repositories/settings_repository.h"
#include "app/repositories/snapshot_repository.h"
#include "app/services/app_update_service.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/services/process_service.h"
#include "app/services/repository_operation_tracker.h"
#include "app/services/settings_service.h"
#include "app/tests/test_support.h"
#include "app/utils/async.h"
#include "shell_test_support.h"

namespace kestrune::app {
namespace {

using testing::AppShell;

// Counts how often each component's factory and initializer run, by the component's name, and
// notes each creation, each initializer's start and its end in the order they happen.
struct Counts {
  // Factory calls per name, filled by the wrapper that count installs.
  std::map<std::string, int> created;
  // Starts of wrapped initializers per name; an entry that had no initializer when count ran never
  // shows up here.
  std::map<std::string, int> initialized;
  // "create", "start" and "end" notes, each followed by the name, in the order they happened.
  std::vector<std::string> events;
  // The context object handed to async::whenFinished for every "end" continuation.
  QObject context;
};

// ASSERT_NE can only return from a void function, so a missing entry ends this helper and the
// calling test goes on with that entry unwrapped.
template <typename T>
void count(di::ComponentRegistry& registry, const std::string& name, Counts& counts) {
  auto* entry = registry.findEntry<T>();
  ASSERT_NE(entry, nullptr);
  // The old factory is copied into make before the assignment replaces it; calling entry->factory
  // from inside the lambda would call the wrapper itself.
  entry->factory = [make = entry->factory, name, &counts] {
    ++counts.created[name];
    counts.events.push_back("create " + name);
    return make();
  };
  // Only an existing initializer is wrapped; an empty one stays empty, so the registry still sees
  // that the entry has none.
  if (entry->initializer) {
    entry->initializer = [start = entry->initializer, name, &counts](T& instance) {
      ++counts.initialized[name];
      counts.events.push_back("start " + name);
      // The end is noted a turn of the event loop after the initializer finished: a registry that
      // went on without waiting would have started the next one by then.
      return async::whenFinished(start(instance), &counts.context,
                                 [name, &counts](const QFuture<void>& done) {
                                   counts.events.push_back("end " + name);
                                   // The end is noted before async::takeResult(done), so it is
                                   // recorded whatever that call does with the outcome.
                                   async::takeResult(done);
                                 });
    };
  }
}

// The names given here are the keys that the tests below expect in created, initialized and
// events.
void countAll(di::ComponentRegistry& registry, Counts& counts) {
  count<RepositoryOperationTracker>(registry, "tracker", counts);
  count<SettingsRepository>(registry, "settingsRepository", counts);
  count<SettingsService>(registry, "settings", counts);
  count<AppUpdateService>(registry, "update", counts);
  count<ProcessRepository>(registry, "processRepository", counts);
  count<SnapshotRepository>(registry, "snapshotRepository", counts);
  count<ProcessService>(registry, "process", counts);
}

// QTRY_VERIFY_WITH_TIMEOUT processes events while it polls, which lets initializers chained
// through the event loop finish within the deadline.
void await(const QFuture<void>& future) {
  QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), testing::liveDeadlineMs());
}

// Unregistered is local to this test, so only the prefix and the trailing type name are checked;
// the scope in between is not.
TEST(ComponentRegistry, RegistersTheSevenInOrderAndNamesAMissingType) {
  AppShell shell;
  std::vector<std::type_index> types;
  for (auto* entry : shell.registry.entries()) types.push_back(entry->componentType());
  EXPECT_EQ(types, (std::vector<std::type_index>{
                       typeid(RepositoryOperationTracker), typeid(SettingsRepository),
                       typeid(SettingsService), typeid(AppUpdateService), typeid(ProcessRepository),
                       typeid(SnapshotRepository), typeid(ProcessService)}));
  struct Unregistered {};
  try {
    shell.registry.getComponentFor<Unregistered>();
    ADD_FAILURE() << "an unregistered type was found";
  } catch (const StateError& error) {
    EXPECT_TRUE(error.message().startsWith(
        QStringLiteral("Component not registered for type kestrune::app::")))
        << error.message().toStdString();
    EXPECT_TRUE(error.message().endsWith(QStringLiteral("Unregistered")))
        << error.message().toStdString();
  }
}

// The builder creates the root widget as a child of the tree, so the tree owns it, and
// componentFor<T> looks components up starting from that widget.
TEST(ComponentRegistry, TheRegistryAndTheProviderTreeHandOutTheSameInstances) {
  AppShell shell;
  await(shell.registry.initializeComponents(false));
  QWidget* made = nullptr;
  std::unique_ptr<di::ComponentProviderTree> tree(di::createComponentProviderTree(
      shell.registry, *shell.host, [&made](di::ComponentProviderTree& parent) {
        made = new QWidget(&parent);
        return made;
      }));
  QWidget* view = tree->root();
  ASSERT_EQ(view, made);
  EXPECT_EQ(&di::componentFor<SettingsService>(view),
            shell.registry.getComponentFor<SettingsService>().get());
  EXPECT_EQ(&di::componentFor<ProcessService>(view),
            shell.registry.getComponentFor<ProcessService>().get());
  // Equal shared_ptrs from two calls mean the registry keeps a single AppUpdateService.
  EXPECT_EQ(shell.registry.getComponentFor<AppUpdateService>(),
            shell.registry.getComponentFor<AppUpdateService>());
}

// "update" is not expected among the creations: ProcessService's factory chain never asks for it.
// Requesting a component runs no initializer.
TEST(ComponentRegistry, RequestingTheProcessServiceCreatesItsCollaboratorsOnce) {
  AppShell shell;
  Counts counts;
  countAll(shell.registry, counts);
  auto service = shell.registry.getComponentFor<ProcessService>();
  EXPECT_EQ(counts.created, (std::map<std::string, int>{{"process", 1},
                                                        {"processRepository", 1},
                                                        {"settings", 1},
                                                        {"settingsRepository", 1},
                                                        {"snapshotRepository", 1},
                                                        {"tracker", 1}}));
  EXPECT_TRUE(counts.initialized.empty());
  // The second request returns the cached instance and does not call the factory again.
  EXPECT_EQ(shell.registry.getComponentFor<ProcessService>(), service);
  EXPECT_EQ(counts.created["process"], 1);
}

TEST(ComponentRegistry, InitialisesOnceInOrderAndASecondCallRunsNothing) {
  AppShell shell;
  Counts counts;
  countAll(shell.registry, counts);
  await(shell.registry.initializeComponents(false));
  // In registration order, each initializer awaited before the next starts; a component is made
  // when its initializer needs it, its factory asking for its collaborators.
  const std::vector<std::string> inOrder{"create settings",
                                         "create settingsRepository",
                                         "start settings",
                                         "end settings",
                                         "create update",
                                         "start update",
                                         "end update",
                                         "create process",
                                         "create processRepository",
                                         "create snapshotRepository",
                                         "create tracker",
                                         "start process",
                                         "end process"};
  EXPECT_EQ(counts.events, inOrder);
  const std::vector<std::string> afterFirst = counts.events;
  // After a full first run, a second call returns an already finished future.
  const QFuture<void> second = shell.registry.initializeComponents(false);
  EXPECT_TRUE(second.isFinished());
  await(second);
  // Queued work is flushed so that a late "end" note from a second run would show up in events.
  ASSERT_TRUE(testing::runQueuedWork());
  EXPECT_EQ(counts.events, afterFirst) << "the second call ran something";
  EXPECT_EQ(counts.initialized,
            (std::map<std::string, int>{{"process", 1}, {"settings", 1}, {"update", 1}}));
}

// With skipping on, only SettingsService is initialised, and the process and update services are
// not even built.
TEST(ComponentRegistry, SkippingInitialisesOnlyTheSettingsService) {
  AppShell shell;
  Counts counts;
  countAll(shell.registry, counts);
  await(shell.registry.initializeComponents(true));
  EXPECT_EQ(counts.initialized, (std::map<std::string, int>{{"settings", 1}}));
  EXPECT_FALSE(shell.registry.findEntry<ProcessService>()->created());
  EXPECT_FALSE(shell.registry.findEntry<AppUpdateService>()->created());
}

// The failing initializer is set after countAll and so is not wrapped; that is why "update" is
// missing from initialized even though its initializerRan is true.
TEST(ComponentRegistry, AFailingInitializerStopsTheRemainingEntries) {
  AppShell shell;
  Counts counts;
  countAll(shell.registry, counts);
  shell.registry.findEntry<AppUpdateService>()->initializer = [](AppUpdateService&) {
    return async::failed<void>(StateError(QStringLiteral("update framework refused")));
  };
  const QFuture<void> done = shell.registry.initializeComponents(false);
  await(done);
  EXPECT_EQ(errorText(async::failureOf(done)), QStringLiteral("update framework refused"));
  EXPECT_TRUE(shell.registry.findEntry<AppUpdateService>()->initializerRan);
  EXPECT_FALSE(shell.registry.findEntry<ProcessService>()->initializerRan);
  EXPECT_FALSE(shell.registry.findEntry<ProcessService>()->created());
  EXPECT_EQ(counts.initialized, (std::map<std::string, int>{{"settings", 1}}));
}

// countAll is not used here; replaceFactory swaps in a factory that throws on its first call only.
// Reaching calls == 2 shows that the throw left nothing cached.
TEST(ComponentRegistry, AFactoryThatThrowsIsAskedAgainNextTime) {
  AppShell shell;
  int calls = 0;
  shell.registry.replaceFactory<RepositoryOperationTracker>(
      [&calls]() -> std::shared_ptr<RepositoryOperationTracker> {
        if (++calls == 1) throw StateError(QStringLiteral("not yet"));
        return std::make_shared<RepositoryOperationTrackerImpl>();
      });
  EXPECT_THROW(shell.registry.getComponentFor<RepositoryOperationTracker>(), StateError);
  EXPECT_NE(shell.registry.getComponentFor<RepositoryOperationTracker>(), nullptr);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kestrune::app
