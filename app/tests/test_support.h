#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/utils/async.h"

namespace kestrune::app::testing {

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// The permission bits of the file at `path` (not following a link at its end).
inline mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info.st_mode & 07777;
}

// The number of processes on the machine now (the pid-named entries of /proc).
inline int processesNow() {
  // readdir alone: a listing through QDir sorts and stats every entry, which at thousands of
  // processes on a busy machine holds the event loop long enough to show in a frame measurement.
  int count = 0;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// How long a wait on live work may take, in milliseconds: `baseMs`, plus `perProcessMs` for every
// process running now, as a capture's work (and a busy machine's load) grows with the processes it
// runs. Every wait on the live core or a live child uses it.
inline int liveDeadlineMs(int baseMs = 20000, int perProcessMs = 5) {
  return baseMs + perProcessMs * processesNow();
}

// Runs the event loop until `future` finished or `timeoutMs` passed; returns whether it finished.
template <typename T>
bool waitFor(const QFuture<T>& future, int timeoutMs = liveDeadlineMs()) {
  QElapsedTimer timer;
  timer.start();
  while (!future.isFinished() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  // Deliver the continuations that the completion queued.
  QCoreApplication::processEvents();
  return future.isFinished();
}

// Waits for `future` and returns its value, rethrowing its failure.
template <typename T>
T await(const QFuture<T>& future, int timeoutMs = liveDeadlineMs()) {
  if (!waitFor(future, timeoutMs)) {
    throw std::runtime_error("future did not finish in " + std::to_string(timeoutMs) + " ms");
  }
  return async::takeResult(future);
}

// Runs the event loop until `condition` holds or `timeoutMs` passed; returns whether it held.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = liveDeadlineMs()) {
  QElapsedTimer timer;
  timer.start();
  while (!condition() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return condition();
}

// Runs the event loop until everything queued before this call has run (a marker queued now runs
// after it); returns whether it did in time. A check that something did not happen follows this
// instead of a fixed wait.
inline bool runQueuedWork(int timeoutMs = liveDeadlineMs()) {
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
  return waitUntil([ran] { return *ran; }, timeoutMs);
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

// Returns the failure text of a finished, failed future (empty when it succeeded).
template <typename T>
QString failureText(const QFuture<T>& future) {
  auto error = async::failureOf(future);
  return error ? errorText(error) : QString();
}

}  // namespace kestrune::app::testing
