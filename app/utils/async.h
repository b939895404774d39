#pragma once

// Futures on the app's event loop.
//
// Asynchronous operations return QFuture<T>, completed through QPromise<T>; failures travel as
// exceptions (usually an AppError carrying the system's error text). Three helpers keep this
// honest:
//
//   async::then(future, context, fn)          fn(value) runs after `future` succeeded;
//                                             a failure skips fn and passes on unchanged.
//   async::whenFinished(future, context, fn)  fn(finishedFuture) runs after `future` succeeded OR
//   failed;
//                                             use async::takeResult(finished) to get the value or
//                                             rethrow (async::takeOnlyResult moves it out when
//                                             this reader is the future's only one).
//   async::logFailure(future, logger, text)   for a future nobody awaits: logs its failure.
//
// Both continuations run on `context`'s thread in a LATER turn of its event loop, never inside
// the call that completed the future (an already finished future included), so no command re-enters
// another halfway. They return a QFuture of fn's result; when fn returns a QFuture<U> the result is
// QFuture<U> and completes with that inner future. An exception thrown by fn fails the returned
// future. When `context` is destroyed before fn ran, fn never runs and the returned future is
// cancelled.
//
// Small makers: async::ready(value), async::ready(), async::failed<T>(error),
// async::failedWith<T>(ptr), async::attempt<T>(fn) (runs fn now; its value or exception as a
// finished future).

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/utils/errors.h"
#include "app/utils/logger.h"

namespace kestrune::app::async {

// Returns a future that already holds `value`.
template <typename T>
QFuture<std::decay_t<T>> ready(T&& value) {
  return QtFuture::makeReadyFuture(std::forward<T>(value));
}

// Returns a finished future without a value.
inline QFuture<void> ready() {
  return QtFuture::makeReadyFuture();
}

// Returns a future that already failed with `error` (any exception object).
template <typename T, typename E>
QFuture<T> failed(const E& error) {
  return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(error));
}

// Returns a future that already failed with the exception `error`.
template <typename T>
QFuture<T> failedWith(std::exception_ptr error) {
  return QtFuture::makeExceptionalFuture<T>(std::move(error));
}

// Runs fn() now and returns its value as a finished future, or its exception as a failed one.
template <typename T, typename Fn>
QFuture<T> attempt(Fn&& fn) {
  try {
    if constexpr (std::is_void_v<T>) {
      fn();
      return ready();
    } else {
      return ready(fn());
    }
  } catch (...) {
    return failedWith<T>(std::current_exception());
  }
}

// Runs work() on a thread of `pool` and returns a future that `context`'s thread completes with
// its value or its exception (the worker never touches the future's continuations).
template <typename T, typename Work>
QFuture<T> runOn(QThreadPool& pool, QObject* context, Work work) {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> future = promise->future();
  pool.start([promise, context, work = std::move(work)]() mutable {
    std::function<void()> complete;
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        complete = [promise] { promise->finish(); };
      } else {
        complete = [promise, value = work()]() mutable {
          promise->addResult(std::move(value));
          promise->finish();
        };
      }
    } catch (...) {
      complete = [promise, error = std::current_exception()] {
        promise->setException(error);
        promise->finish();
      };
    }
    QMetaObject::invokeMethod(context, std::move(complete), Qt::QueuedConnection);
  });
  return future;
}

namespace detail {
// Waits for `finished` (it never blocks on a finished future) and rethrows its stored failure; a
// cancelled future, or one without its value, throws CancelledError.
template <typename T>
void settleOrThrow(QFuture<T>& finished) {
  finished.waitForFinished();
  bool cancelled = finished.isCanceled();
  if constexpr (!std::is_void_v<T>) cancelled = cancelled || finished.resultCount() == 0;
  if (cancelled) throw CancelledError(QStringLiteral("Operation was cancelled."));
}
}  // namespace detail

// Returns the value of a finished future, rethrowing its failure; a cancelled one throws
// CancelledError.
template <typename T>
T takeResult(const QFuture<T>& finished) {
  QFuture<T> copy = finished;
  detail::settleOrThrow(copy);
  if constexpr (!std::is_void_v<T>) return copy.result();
}

// Moves the value out of a finished future that has exactly one reader, rethrowing its failure; a
// cancelled one throws CancelledError. The value leaves the future's shared state, and with it the
// state's "finished": no copy of the future may be waited on afterwards (a second take throws
// CancelledError). For a value too large to copy, such as a whole snapshot, where the reader is the
// only one who ever sees the future; anywhere else use takeResult.
template <typename T>
T takeOnlyResult(const QFuture<T>& finished) {
  static_assert(!std::is_void_v<T>, "A future without a value has nothing to take.");
  QFuture<T> copy = finished;
  if (!copy.isValid()) {
    // Never started (a default future is finished and cancelled), or taken already.
    if (!copy.isFinished()) throw CancelledError(QStringLiteral("Operation was cancelled."));
    return takeResult(copy);
  }
  detail::settleOrThrow(copy);
  return copy.takeResult();
}

// Returns the failure of a finished future, or null when it succeeded; its value is not touched.
template <typename T>
std::exception_ptr failureOf(const QFuture<T>& finished) {
  try {
    QFuture<T> copy = finished;
    detail::settleOrThrow(copy);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

namespace detail {

template <typename R>
struct Unwrap {
  using type = R;
  static constexpr bool isFuture = false;
};
template <typename U>
struct Unwrap<QFuture<U>> {
  using type = U;
  static constexpr bool isFuture = true;
};

template <typename T, typename Fn>
void runAfter(const QFuture<T>& future, QObject* context, Fn&& fn);

// Completes `promise` with the outcome of the finished `source`.
template <typename U>
void forward(QPromise<U>& promise, const QFuture<U>& source) {
  try {
    if constexpr (std::is_void_v<U>) {
      takeResult(source);
    } else {
      promise.addResult(takeResult(source));
    }
  } catch (...) {
    promise.setException(std::current_exception());
  }
  promise.finish();
}

// Runs fn(finished) and settles `promise` with its result, its failure or its inner future's
// outcome.
template <typename R0, typename T, typename Fn>
void settle(const std::shared_ptr<QPromise<typename Unwrap<R0>::type>>& promise, QObject* context,
            Fn& fn, const QFuture<T>& finished) {
  using R = typename Unwrap<R0>::type;
  try {
    if constexpr (Unwrap<R0>::isFuture) {
      QFuture<R> inner = fn(finished);
      runAfter(inner, context, [promise](const QFuture<R>& done) { forward(*promise, done); });
      return;
    } else if constexpr (std::is_void_v<R0>) {
      fn(finished);
    } else {
      promise->addResult(fn(finished));
    }
  } catch (...) {
    promise->setException(std::current_exception());
  }
  promise->finish();
}

// Calls fn(finished) in a later turn of `context`'s event loop; fn is dropped if `context` dies
// first.
template <typename T, typename Fn>
void runAfter(const QFuture<T>& future, QObject* context, Fn&& fn) {
  // QFutureWatcher delivers its signals as posted events, even for a future that already finished.
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, fn = std::forward<Fn>(fn)]() mutable {
                     watcher->disconnect();
                     watcher->deleteLater();
                     fn(watcher->future());
                   });
  watcher->setFuture(future);
}

}  // namespace detail

// Runs fn(finishedFuture) on `context`'s event loop after `future` finished, whether it succeeded
// or failed.
template <typename T, typename Fn>
auto whenFinished(const QFuture<T>& future, QObject* context, Fn fn) {
  using R0 = std::invoke_result_t<Fn&, const QFuture<T>&>;
  using R = typename detail::Unwrap<R0>::type;
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> result = promise->future();
  promise->start();
  detail::runAfter(future, context,
                   [promise, context, fn = std::move(fn)](const QFuture<T>& finished) mutable {
                     detail::settle<R0>(promise, context, fn, finished);
                   });
  return result;
}

// Runs fn(value) (fn() for QFuture<void>) on `context`'s event loop after `future` succeeded;
// a failure of `future` skips fn and fails the returned future with the same exception.
template <typename T, typename Fn>
auto then(const QFuture<T>& future, QObject* context, Fn fn) {
  return whenFinished(future, context, [fn = std::move(fn)](const QFuture<T>& finished) mutable {
    if constexpr (std::is_void_v<T>) {
      takeResult(finished);
      return fn();
    } else {
      return fn(takeResult(finished));
    }
  });
}

// Logs the failure of a future that nobody awaits at `level` on `logger`, with `message` and the
// error.
template <typename T>
void logFailure(const QFuture<T>& future, const Logger& logger, const QString& message,
                LogLevel level = LogLevel::warning,
                QObject* context = QCoreApplication::instance()) {
  detail::runAfter(future, context, [logger, message, level](const QFuture<T>& finished) {
    if (auto error = failureOf(finished)) logger.log(level, message, error);
  });
}

}  // namespace kestrune::app::async
