/*
 * Implements the timer and clock services with Qt. Each started timer is a QTimer owned by the
 * handle that start returns, so it can fire only while that handle exists. The clock reads
 * wall-clock milliseconds since the Unix epoch.
 */
#include "app/services/timer_source.h"

#include <QDateTime>
#include <QTimer>

namespace kestrune::app {
namespace {

class QtTimerHandle final : public TimerHandle {
 public:
  QtTimerHandle(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback)
      : callback_(std::move(callback)) {
    // A one-shot QTimer stops itself when it fires, which is what turns isActive false after a
    // single timeout.
    timer_.setSingleShot(!periodic);
    timer_.setTimerType(Qt::PreciseTimer);
    // The callback may destroy this handle, so it runs from a copy.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      const std::function<void()> copy = callback_;
      copy();
    });
    timer_.start(interval);
  }

  bool isActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> callback_;
};

}  // namespace

std::unique_ptr<TimerHandle> QtTimerSource::start(std::chrono::milliseconds interval, bool periodic,
                                                  std::function<void()> callback) {
  return std::make_unique<QtTimerHandle>(interval, periodic, std::move(callback));
}

qint64 SystemClock::nowUnixMs() const {
  return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace kestrune::app
