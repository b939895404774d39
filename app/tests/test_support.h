#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/utils/async.h"

namespace kestrune::app::testing {

// Runs the event loop until `future` finished or `timeoutMs` passed; returns whether it finished.
template <typename T>
bool waitFor(const QFuture<T>& future, int timeoutMs = 10000) {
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
T await(const QFuture<T>& future, int timeoutMs = 10000) {
  if (!waitFor(future, timeoutMs)) throw std::runtime_error("future did not finish in time");
  return async::takeResult(future);
}

// Runs the event loop until `condition` holds or `timeoutMs` passed; returns whether it held.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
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
inline bool runQueuedWork(int timeoutMs = 10000) {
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
