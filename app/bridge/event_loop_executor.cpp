#include "app/bridge/event_loop_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>
#include <utility>

namespace kestrune::app {
namespace {

// The event loop's target object, cleared (under the lock) when the application object goes away,
// so a worker thread never posts to a destroyed object.
struct Target {
  std::mutex mutex;
  QObject* application = nullptr;
  bool cleanupRegistered = false;
};

// Never destroyed: workers may still deliver while the process exits.
Target& target() {
  static auto* instance = new Target();
  return *instance;
}

// Runs as the application object goes away: no job is posted from now on, and jobs still queued
// are dropped here, before Qt's own cleanup deletes them while it holds its post-event lock (a
// dropped reply cancels its promise, which posts again and would wait on that lock for good).
void forgetApplication() {
  QObject* application = nullptr;
  {
    std::lock_guard lock(target().mutex);
    application = std::exchange(target().application, nullptr);
  }
  if (application) QCoreApplication::removePostedEvents(application, QEvent::MetaCall);
}

}  // namespace

bridge::Executor eventLoopExecutor() {
  {
    auto& t = target();
    std::lock_guard lock(t.mutex);
    t.application = QCoreApplication::instance();
    if (!t.cleanupRegistered && t.application) {
      qAddPostRoutine(forgetApplication);
      t.cleanupRegistered = true;
    }
  }
  return [](std::function<void()> job) {
    auto& t = target();
    std::lock_guard lock(t.mutex);
    if (!t.application) return;
    QMetaObject::invokeMethod(t.application, std::move(job), Qt::QueuedConnection);
  };
}

}  // namespace kestrune::app
