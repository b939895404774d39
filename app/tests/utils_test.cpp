/*
 * Tests the async helpers, the shrink trimmer and Observable through their public calls. The async
 * tests make futures from ready values, failures or QPromises driven by hand. They bind
 * continuations to a QObject context with then or whenFinished, and run the event loop through the
 * support helpers await, waitFor and spin until the result settles. The trimmer test feeds a
 * scripted sequence of counts to noteHeld one poll at a time and compares the polls that report a
 * trim. The Observable tests cover change-only notification, identity comparison of shared
 * pointers and subscription lifetimes.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <thread>
#include <vector>

#include "app/utils/async.h"
#include "app/utils/memory_trim.h"
#include "app/utils/observable.h"
#include "test_support.h"

namespace kestrune::app {
namespace {

using testing::await;
using testing::failureText;
using testing::waitFor;

// The fixture's QObject is the context the continuations are bound to; it outlives each test body,
// so continuations bound to it are not cancelled the way DestroyedContextCancelsInsteadOfRunning's
// are.
class AsyncTest : public ::testing::Test {
 protected:
  QObject context;
};

TEST_F(AsyncTest, ContinuationOfFinishedFutureRunsLaterOnTheEventLoop) {
  bool ran = false;
  // The input is already finished, yet the expectation below requires then to queue the
  // continuation rather than call it inline; await then runs the loop until 20 + 1 = 21 arrives.
  auto result = async::then(async::ready(20), &context, [&](int value) {
    ran = true;
    return value + 1;
  });
  EXPECT_FALSE(ran) << "must not run inside the call";
  EXPECT_EQ(await(result), 21);
  EXPECT_TRUE(ran);
}

TEST_F(AsyncTest, ContinuationRunsOnTheContextThreadWhenCompletedElsewhere) {
  QPromise<QString> promise;
  auto future = promise.future();
  // Starting the promise before then is attached means the future is running, not finished, when
  // the continuation is registered.
  promise.start();
  Qt::HANDLE ranOn = nullptr;
  auto result = async::then(future, &context, [&](const QString& text) {
    ranOn = QThread::currentThreadId();
    return text.size();
  });
  // Completing on a separate std::thread checks that the continuation is delivered on the
  // context's thread; the worker is joined before await, so the value exists before the loop runs.
  std::thread worker([&] {
    promise.addResult(QStringLiteral("four"));
    promise.finish();
  });
  worker.join();
  EXPECT_EQ(await(result), 4);
  EXPECT_EQ(ranOn, QThread::currentThreadId());
}

TEST_F(AsyncTest, FailureSkipsThenAndReachesWhenFinished) {
  bool ran = false;
  // A failed input skips then's continuation; the derived future carries the same failure, and
  // takeResult rethrows it as the original StateError type.
  auto skipped = async::then(async::failed<int>(StateError(QStringLiteral("not started"))),
                             &context, [&](int) {
                               ran = true;
                               return 0;
                             });
  ASSERT_TRUE(waitFor(skipped));
  EXPECT_FALSE(ran);
  EXPECT_EQ(failureText(skipped), QStringLiteral("not started"));
  EXPECT_THROW(async::takeResult(skipped), StateError);

  // whenFinished hands over the finished future whatever its outcome, so the failure can be caught
  // here; "not started" has 11 characters, which becomes the value.
  auto handled = async::whenFinished(skipped, &context, [](const QFuture<int>& finished) {
    try {
      return async::takeResult(finished);
    } catch (const AppError& e) {
      return static_cast<int>(e.message().size());
    }
  });
  EXPECT_EQ(await(handled), 11);
}

TEST_F(AsyncTest, ThrowingContinuationFailsItsFuture) {
  // A throwing continuation must settle its own future with that exception instead of escaping
  // into the event loop.
  auto result = async::then(async::ready(), &context,
                            []() -> int { throw CoreError(QStringLiteral("boom")); });
  ASSERT_TRUE(waitFor(result));
  EXPECT_EQ(failureText(result), QStringLiteral("boom"));
}

TEST_F(AsyncTest, ContinuationReturningFutureIsFlattened) {
  QPromise<int> inner;
  auto innerFuture = inner.future();
  inner.start();
  // A continuation that returns a QFuture yields a QFuture of the inner type, not a future of a
  // future; the static_assert checks this at compile time.
  auto result = async::then(async::ready(), &context, [&] { return innerFuture; });
  static_assert(std::is_same_v<decltype(result), QFuture<int>>);
  // Spinning the loop shows the outer future waits on the still-running inner promise instead of
  // finishing when the continuation returns.
  testing::spin(20);
  EXPECT_FALSE(result.isFinished());
  inner.addResult(7);
  inner.finish();
  EXPECT_EQ(await(result), 7);

  // Flattening also carries an inner failure through to the outer future.
  auto failedInner = async::then(async::ready(), &context, [] {
    return async::failed<void>(FileError(QStringLiteral("disk gone")));
  });
  ASSERT_TRUE(waitFor(failedInner));
  EXPECT_EQ(failureText(failedInner), QStringLiteral("disk gone"));
}

TEST_F(AsyncTest, DestroyedContextCancelsInsteadOfRunning) {
  auto owner = std::make_unique<QObject>();
  bool ran = false;
  // The context is destroyed right after then returns, before the queued continuation can run, so
  // the result must end cancelled.
  auto result = async::then(async::ready(1), owner.get(), [&](int) { ran = true; });
  owner.reset();
  ASSERT_TRUE(waitFor(result, 1000));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(result.isCanceled());
  EXPECT_THROW(async::takeResult(result), CancelledError);
}

// Counts the copies made of it; moves are free.
struct CopyCounted {
  explicit CopyCounted(int v, int* counter) : value(v), copies(counter) {}
  // Both copy operations bump the shared counter and both moves are defaulted, so any nonzero
  // count means some path copied the value instead of moving it.
  CopyCounted(const CopyCounted& other) : value(other.value), copies(other.copies) { ++*copies; }
  CopyCounted(CopyCounted&&) noexcept = default;
  CopyCounted& operator=(const CopyCounted& other) {
    value = other.value;
    copies = other.copies;
    ++*copies;
    return *this;
  }
  CopyCounted& operator=(CopyCounted&&) noexcept = default;
  int value;
  int* copies;
};

TEST_F(AsyncTest, TakeOnlyResultMovesTheValueOutAndSettlesFailuresAsTakeResult) {
  int copies = 0;
  QPromise<CopyCounted> promise;
  QFuture<CopyCounted> future = promise.future();
  promise.start();
  // The temporary goes in through the rvalue overload, so the counter starts at zero.
  promise.addResult(CopyCounted(5, &copies));
  promise.finish();
  // Finding out whether it failed leaves the value where it is.
  EXPECT_EQ(async::failureOf(future), nullptr);
  // takeOnlyResult runs on the future that whenFinished passes in; the counter still reading zero
  // afterwards shows the value was moved out, not copied.
  const auto taken = async::whenFinished(future, &context, [](const QFuture<CopyCounted>& done) {
    return async::takeOnlyResult(done).value;
  });
  EXPECT_EQ(await(taken), 5);
  EXPECT_EQ(copies, 0) << "the value was copied out of the future";
  // The value has left the future: no copy of it shows the value again.
  EXPECT_THROW(async::takeOnlyResult(future), CancelledError);

  // A failed future rethrows its own failure type from takeOnlyResult, and failureOf reports it.
  const auto failed = async::failed<CopyCounted>(StateError(QStringLiteral("no reply")));
  EXPECT_THROW(async::takeOnlyResult(failed), StateError);
  EXPECT_NE(async::failureOf(failed), nullptr);

  // The started promise is destroyed without finishing, which leaves its future cancelled.
  QFuture<CopyCounted> cancelled;
  {
    QPromise<CopyCounted> dropped;
    cancelled = dropped.future();
    dropped.start();
  }
  EXPECT_THROW(async::takeOnlyResult(cancelled), CancelledError);
  EXPECT_NE(async::failureOf(cancelled), nullptr);
}

// A cancelled future has no value to take, even when one came before it was cancelled: moving the
// value out fails as reading it does, and leaves the future as it was.
TEST_F(AsyncTest, TakeOnlyResultOfACancelledFutureThrowsAsTakeResultDoes) {
  int copies = 0;
  // Each case makes a finished, cancelled future in a different way; the loop applies the same
  // checks to all five.
  const struct {
    const char* what;
    std::function<QFuture<CopyCounted>()> make;
  } cases[] = {
      {"never started", [] { return QFuture<CopyCounted>(); }},
      {"cancelled after its value came",
       [&] {
         QPromise<CopyCounted> promise;
         QFuture<CopyCounted> future = promise.future();
         promise.start();
         promise.addResult(CopyCounted(1, &copies));
         // Cancelling after addResult leaves a stored value that the checks require to stay out of
         // reach.
         future.cancel();
         promise.finish();
         return future;
       }},
      {"cancelled once finished with its value",
       [&] {
         QPromise<CopyCounted> promise;
         QFuture<CopyCounted> future = promise.future();
         promise.start();
         promise.addResult(CopyCounted(2, &copies));
         promise.finish();
         future.cancel();
         return future;
       }},
      {"its promise dropped after the value came",
       [&] {
         QPromise<CopyCounted> promise;
         QFuture<CopyCounted> future = promise.future();
         promise.start();
         promise.addResult(CopyCounted(3, &copies));
         // The promise is destroyed on return without finish, which cancels and finishes the
         // future while its value is still stored.
         return future;
       }},
      {"its continuation's context gone",
       [&] {
         auto owner = std::make_unique<QObject>();
         QFuture<CopyCounted> future = async::then(
             async::ready(4), owner.get(), [&](int value) { return CopyCounted(value, &copies); });
         owner.reset();
         // The long limit lets the loop run until the cancelled continuation settles the future,
         // so the loop's isFinished assertion holds.
         waitFor(future, 60000);
         return future;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QFuture<CopyCounted> future = c.make();
    ASSERT_TRUE(future.isFinished());
    EXPECT_TRUE(future.isCanceled());
    // takeResult is checked both before and after takeOnlyResult, so a take that altered the
    // future would show up in the third expectation.
    EXPECT_THROW(async::takeResult(future), CancelledError);
    EXPECT_THROW(async::takeOnlyResult(future), CancelledError);
    EXPECT_THROW(async::takeResult(future), CancelledError) << "taking changed the future";
    EXPECT_NE(async::failureOf(future), nullptr);
  }
  // The counter is shared by all cases, so a single copy taken from any of them fails this check.
  EXPECT_EQ(copies, 0) << "a value was copied out of a cancelled future";
}

TEST_F(AsyncTest, LogFailureLogsOnlyFailures) {
  std::vector<LogRecord> records;
  // The sink sees every record logged during the test; it is removed before the assertions so it
  // cannot collect records from later tests.
  const int sink = Logger::addSink([&](const LogRecord& record) { records.push_back(record); });
  const Logger logger(QStringLiteral("Test"));
  async::logFailure(async::failed<void>(CoreError(QStringLiteral("lost"))), logger,
                    QStringLiteral("Work failed."));
  async::logFailure(async::ready(3), logger, QStringLiteral("Never logged."));
  // Both continuations are queued in order; once the first has logged, one more pass runs the
  // second.
  EXPECT_TRUE(testing::waitUntil([&] { return !records.empty(); }));
  QCoreApplication::processEvents();
  Logger::removeSink(sink);
  // Only the failed future logged; the ready one's message never appears.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::warning);
  EXPECT_EQ(records[0].loggerName, QStringLiteral("Test"));
  EXPECT_EQ(records[0].message, QStringLiteral("Work failed."));
  EXPECT_EQ(records[0].error, QStringLiteral("lost"));
}

// Memory is given back when the processes held fall to three quarters of a large peak, and again
// 10, 30, 70, 150 and 310 polls later (what the other threads free at their next captures, and
// what later polls touch again); small loads and slow shrinking within a quarter never trim.
TEST(ShrinkTrimmerTest, TrimsWhenTheHeldProcessesFallFarBelowALargePeakAndAgainLater) {
  // The polls that trim after a fall at poll `fall`, up to poll `until`.
  const auto settling = [](int fall, int until) {
    // For example settling(3, 403) gives 3, 13, 33, 73, 153 and 313; any poll at or past `until`
    // is dropped.
    std::vector<int> polls;
    for (const int after : {0, 10, 30, 70, 150, 310}) {
      if (fall + after < until) polls.push_back(fall + after);
    }
    return polls;
  };
  // Long enough for a run to reach the last settling poll, 310 after the fall.
  constexpr int kLong = 400;
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, int>> runs;  // a count held for that many polls
    std::vector<int> trimsAt;                       // the polls that trim
  };
  // In the first case the count falls from 22600 to 2600 at poll 3, starting the schedule there.
  // In the last case the fall at poll 26 restarts it, so poll 31, due 30 after the first fall, no
  // longer trims. In the slow fall, 7400 trims at poll 2; 5551 is above three quarters of 7400
  // (5550) and does not trim, while 5549 does.
  const Case cases[] = {
      {"a load of 20,000 that ends", {{2600, 1}, {22600, 2}, {2600, kLong}}, settling(3, 403)},
      {"a load of 20,000 on top of another that stays",
       {{20200, 1}, {40200, 3}, {20200, kLong}},
       settling(4, 404)},
      {"a small machine never trims", {{1500, 1}, {100, 1}, {1500, 1}, {10, kLong}}, {}},
      {"shrinking by less than a quarter", {{10000, 1}, {8000, 1}, {7501, kLong}}, {}},
      {"exactly three quarters", {{10000, 1}, {7500, 1}}, {1}},
      {"a slow fall trims at each quarter",
       {{10000, 1}, {9000, 1}, {7400, 1}, {5551, 1}, {5549, 1}},
       {2, 4}},
      {"a second fall while settling starts the schedule again",
       {{20000, 1}, {2000, 20}, {20000, 5}, {3000, 100}},
       {1, 11, 26, 36, 56, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh trimmer per case keeps peaks and schedules from carrying over between cases.
    ShrinkTrimmer trimmer;
    std::vector<int> trimmed;
    int poll = 0;
    for (const auto& [count, polls] : c.runs) {
      // `poll` keeps counting across runs, so `trimmed` holds poll indices counted from the start
      // of the case, as trimsAt does.
      for (int i = 0; i < polls; ++i, ++poll) {
        if (trimmer.noteHeld(count)) trimmed.push_back(poll);
      }
    }
    EXPECT_EQ(trimmed, c.trimsAt);
  }
}

TEST(ObservableTest, NotifiesOnlyOnUnequalValues) {
  Observable<QString> text{QStringLiteral("a")};
  std::vector<QString> seen;
  auto subscription = text.listen([&](const QString& value) { seen.push_back(value); });
  // Setting an equal value returns false and notifies no one; only the change to "b" reaches the
  // listener.
  EXPECT_FALSE(text.set(QStringLiteral("a")));
  EXPECT_TRUE(text.set(QStringLiteral("b")));
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("b")}));
  // Resetting the subscription detaches the listener, so the later set to "c" changes the value
  // without notifying.
  subscription.reset();
  text.set(QStringLiteral("c"));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(text.value(), QStringLiteral("c"));
}

TEST(ObservableTest, SharedValuesCompareByIdentity) {
  auto first = std::make_shared<const QString>(QStringLiteral("same"));
  Observable<std::shared_ptr<const QString>> value{first};
  int notifications = 0;
  auto subscription = value.listen([&](const auto&) { ++notifications; });
  // Setting the same pointer again is no change; a new pointer to an equal string is one, giving
  // exactly one notification.
  value.set(first);
  value.set(std::make_shared<const QString>(QStringLiteral("same")));
  EXPECT_EQ(notifications, 1);
}

TEST(ObservableTest, ListenersMayUnsubscribeAndThrowDuringNotification) {
  Observable<int> number{0};
  std::vector<int> order;
  Subscription second;
  // The first listener drops the second mid-notification and then throws; set must swallow the
  // throw, skip the dropped listener and still reach the third.
  auto first = number.listen([&](const int&) {
    order.push_back(1);
    second.reset();
    throw std::runtime_error("listener fault");
  });
  second = number.listen([&](const int&) { order.push_back(2); });
  auto third = number.listen([&](const int&) { order.push_back(3); });
  EXPECT_NO_THROW(number.set(1));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_EQ(number.listenerCount(), 2u);
}

TEST(ObservableTest, SubscriptionOutlivingTheObservableIsHarmless) {
  Subscription subscription;
  {
    Observable<bool> flag{false};
    // The observable dies at the end of this scope while the subscription is still held; the later
    // reset must not reach back into it.
    subscription = flag.listen([](const bool&) {});
  }
  subscription.reset();
  SUCCEED();
}

}  // namespace
}  // namespace kestrune::app
