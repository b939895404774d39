#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace kestrune::app::testing {

// Measures the longest gap between two turns of the event loop while it lives: a precise timer
// that asks for a turn every `intervalMs` notes how long each wait really was.
class FrameMeter {
 public:
  explicit FrameMeter(int intervalMs = 2) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (now - lastNs_ > longestNs_) {
        longestNs_ = now - lastNs_;
        longestEndNs_ = now;
      }
      lastNs_ = now;
      ++turns_;
    });
    clock_.start();
    lastNs_ = clock_.nsecsElapsed();
    timer_.start();
  }

  // The longest frame so far in milliseconds, the timer's own interval included.
  double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
  // When the longest frame ended, in milliseconds since the meter started.
  double longestEndedAtMs() const { return static_cast<double>(longestEndNs_) / 1e6; }
  // Milliseconds since the meter started.
  double nowMs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
  // How many turns the loop took so far.
  int turns() const { return turns_; }
  // Forgets the frames so far; the next frame starts now.
  void reset() {
    longestNs_ = 0;
    longestEndNs_ = 0;
    lastNs_ = clock_.nsecsElapsed();
  }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 lastNs_ = 0;
  qint64 longestNs_ = 0;
  qint64 longestEndNs_ = 0;
  int turns_ = 0;
};

}  // namespace kestrune::app::testing
