#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrune::app {

// A started timer; destroying the handle cancels it.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  // Whether the timer will still fire (a one-shot timer stops being active when it fires).
  virtual bool isActive() const = 0;
};

// Starts timers on the event loop; the app uses QTimer, tests a source they advance by hand.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // Calls the callback after the interval, again every interval when periodic, until cancelled.
  virtual std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool periodic,
                                             std::function<void()> callback) = 0;
};

// Tells the wall-clock time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual qint64 nowUnixMs() const = 0;
};

// Timers on QTimer, firing on the thread that starts them.
class QtTimerSource final : public TimerSource {
 public:
  std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool periodic,
                                     std::function<void()> callback) override;
};

// The system clock.
class SystemClock final : public Clock {
 public:
  qint64 nowUnixMs() const override;
};

}  // namespace kestrune::app
