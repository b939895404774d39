#pragma once

// A listener called inside a publish must not redraw there: it notes the change and acts once the
// event loop comes back, however often it was called in between.

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace kestrune::app {

// Runs `action` once on `context`'s event loop after any number of requests made before it runs.
// Requests made while the action runs queue it once more. Nothing runs once `context` is gone.
class QueuedOnce {
 public:
  QueuedOnce(QObject* context, std::function<void()> action)
      : context_(context), action_(std::move(action)) {}
  QueuedOnce(const QueuedOnce&) = delete;
  QueuedOnce& operator=(const QueuedOnce&) = delete;

  void request() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        context_,
        [this] {
          pending_ = false;
          action_();
        },
        Qt::QueuedConnection);
  }

 private:
  QObject* context_;
  std::function<void()> action_;
  bool pending_ = false;
};

}  // namespace kestrune::app
