#pragma once

#include <QFuture>
#include <functional>
#include <memory>
#include <typeindex>

namespace kestrune::app::di {

// One registered component, seen without its interface type.
class ComponentEntry {
 public:
  virtual ~ComponentEntry() = default;

  // The interface the component is registered under.
  virtual std::type_index componentType() const = 0;
  // The instance, created on the first request.
  virtual std::shared_ptr<void> erasedInstance() = 0;
  // Whether the instance exists.
  virtual bool created() const = 0;
  // Runs the initializer once (marking it run before waiting); creates the instance only when there
  // is an initializer.
  virtual QFuture<void> maybeExecuteInitializer() = 0;

  // Set by the first maybeExecuteInitializer and never reset.
  bool initializerRan = false;
};

// A component registered under the interface T: how to make it, how to start it, and the one
// instance once made. A factory that throws leaves no instance, so the next request tries again.
template <typename T>
class ComponentCreationInfo final : public ComponentEntry {
 public:
  using Factory = std::function<std::shared_ptr<T>()>;
  using Initializer = std::function<QFuture<void>(T&)>;

  explicit ComponentCreationInfo(Factory makeInstance, Initializer startInstance = {})
      : factory(std::move(makeInstance)), initializer(std::move(startInstance)) {}

  std::type_index componentType() const override { return typeid(T); }

  std::shared_ptr<T> instance() {
    if (!cachedInstance) cachedInstance = factory();
    return cachedInstance;
  }

  std::shared_ptr<void> erasedInstance() override { return instance(); }
  bool created() const override { return cachedInstance != nullptr; }

  QFuture<void> maybeExecuteInitializer() override {
    if (initializerRan) return QtFuture::makeReadyFuture();
    initializerRan = true;
    if (!initializer) return QtFuture::makeReadyFuture();
    try {
      return initializer(*instance());
    } catch (...) {
      return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
  }

  Factory factory;
  Initializer initializer;
  std::shared_ptr<T> cachedInstance;
};

}  // namespace kestrune::app::di
