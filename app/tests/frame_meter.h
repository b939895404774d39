#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kestrune::app::testing {

// How long the calling thread has waited for a processor so far, in nanoseconds: the time it was
// ready to run while other threads held every processor (the kernel's run-queue delay); 0 where the
// kernel does not count it. A loaded machine adds this to every stretch of work; the thread's own
// work, and its waits on locks, files or other threads, are not in it.
inline qint64 processorWaitNs() {
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[96];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return 0;
  text[length] = '\0';
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
  return static_cast<qint64>(waiting);
}

// The processor time every thread of this process has used so far, in nanoseconds.
inline qint64 processCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times a stretch of the calling thread: the wall time, and the thread's own time (the wall time
// less its waits for a processor), which a loaded machine stretches far less.
class ThreadStopwatch {
 public:
  ThreadStopwatch() { restart(); }
  void restart() {
    wall_.start();
    waitedNs_ = processorWaitNs();
  }
  double wallMs() const { return static_cast<double>(wall_.nsecsElapsed()) / 1e6; }
  double ownMs() const {
    const qint64 waited = processorWaitNs() - waitedNs_;
    return static_cast<double>(std::max<qint64>(0, wall_.nsecsElapsed() - waited)) / 1e6;
  }

 private:
  QElapsedTimer wall_;
  qint64 waitedNs_ = 0;
};

// Measures the frames of the event loop of the thread that makes it, while it lives: a precise
// timer that asks for a turn every `intervalMs` notes how long each wait really was. A frame's own
// length leaves out the time the thread waited for a processor, so a loaded machine does not
// stretch it, while work on the loop (or a wait on a lock or a file) still does.
class FrameMeter {
 public:
  explicit FrameMeter(int intervalMs = 2) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const qint64 waited = processorWaitNs();
      if (now - lastNs_ > longestNs_) {
        longestNs_ = now - lastNs_;
        longestEndNs_ = now;
      }
      const qint64 own = (now - lastNs_) - (waited - lastWaitedNs_);
      if (own > longestOwnNs_) {
        longestOwnNs_ = own;
        longestOwnEndNs_ = now;
      }
      lastNs_ = now;
      lastWaitedNs_ = waited;
      ++turns_;
    });
    clock_.start();
    lastNs_ = clock_.nsecsElapsed();
    lastWaitedNs_ = processorWaitNs();
    timer_.start();
  }

  // The longest frame so far in milliseconds, the timer's own interval included.
  double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
  // When the longest frame ended, in milliseconds since the meter started.
  double longestEndedAtMs() const { return static_cast<double>(longestEndNs_) / 1e6; }
  // The longest frame's own length so far in milliseconds: without the thread's waits for a
  // processor.
  double longestOwnMs() const { return static_cast<double>(longestOwnNs_) / 1e6; }
  // When the frame with the longest own length ended, in milliseconds since the meter started.
  double longestOwnEndedAtMs() const { return static_cast<double>(longestOwnEndNs_) / 1e6; }
  // Milliseconds since the meter started.
  double nowMs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
  // How many turns the loop took so far.
  int turns() const { return turns_; }
  // Forgets the frames so far; the next frame starts now.
  void reset() {
    longestNs_ = 0;
    longestEndNs_ = 0;
    longestOwnNs_ = 0;
    longestOwnEndNs_ = 0;
    lastNs_ = clock_.nsecsElapsed();
    lastWaitedNs_ = processorWaitNs();
  }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 lastNs_ = 0;
  qint64 lastWaitedNs_ = 0;
  qint64 longestNs_ = 0;
  qint64 longestEndNs_ = 0;
  qint64 longestOwnNs_ = 0;
  qint64 longestOwnEndNs_ = 0;
  int turns_ = 0;
};

}  // namespace kestrune::app::testing
