/*
 * Tests the per-pid thread CPU share sampler and the thread listing built on it.
 * thread_cpu_shares_at keeps an earlier sample per pid in state shared by every test, so each
 * sampler test uses its own fake pid. A share is estimated only when a usable earlier sample of
 * the same pid exists. The listing tests start real children with one spinning thread and list
 * them twice, so the second listing has a sample to measure against. The stopped-process test
 * reads thread states through procfs to wait until the child has stopped.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "eventually.h"
#include "introspection/threads.h"
#include "introspection_child.h"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Pids far above any real one, so the cases do not meet live samples.
constexpr std::int32_t FAKE_PID = 900'000'000;
// One millisecond in nanoseconds; the CPU totals below are written as multiples of it.
constexpr std::uint64_t MS = 1'000'000;

TEST(ThreadCpuSharesTest, SharesFollowTheCpuAddedSinceThePreviousSample) {
  const auto t0 = Clock::now();
  const std::int32_t pid = FAKE_PID;
  // No earlier sample of this pid exists, so the totals are only recorded and every share is zero.
  auto first = thread_cpu_shares_at(pid, {{1, 100 * MS, 1}, {2, 50 * MS, 3}}, t0);
  EXPECT_FALSE(first.estimated);
  EXPECT_EQ(first.shares, (std::vector<double>{0.0, 0.0}));

  auto second = thread_cpu_shares_at(pid, {{1, 130 * MS, 1}, {2, 60 * MS, 3}}, t0 + 2s);
  EXPECT_TRUE(second.estimated);
  // Thread 1 added 30 ms and thread 2 added 10 ms, 40 ms in all, so the shares are 30/40 = 75 and
  // 10/40 = 25; the two seconds of wall time do not enter.
  EXPECT_DOUBLE_EQ(second.shares[0], 75.0);
  EXPECT_DOUBLE_EQ(second.shares[1], 25.0);

  auto idle = thread_cpu_shares_at(pid, {{1, 130 * MS, 1}, {2, 60 * MS, 3}}, t0 + 4s);
  EXPECT_TRUE(idle.estimated);
  // The totals are unchanged, so the sample still counts as measured but nothing was added and
  // every share is zero.
  EXPECT_EQ(idle.shares, (std::vector<double>{0.0, 0.0}));

  // A new thread counts with its whole total; a total that went down adds nothing.
  auto changed =
      thread_cpu_shares_at(pid, {{1, 120 * MS, 1}, {2, 70 * MS, 3}, {3, 30 * MS, 1}}, t0 + 6s);
  EXPECT_TRUE(changed.estimated);
  // Thread 1 fell from 130 to 120 ms and adds 0, thread 2 adds 10 ms and the new thread 3 adds its
  // whole 30 ms, so 40 ms splits as 0, 25 and 75.
  EXPECT_DOUBLE_EQ(changed.shares[0], 0.0);
  EXPECT_DOUBLE_EQ(changed.shares[1], 25.0);
  EXPECT_DOUBLE_EQ(changed.shares[2], 75.0);

  // No time passed since the last sample: nothing is measured.
  auto same_time = thread_cpu_shares_at(pid, {{1, 500 * MS, 1}}, t0 + 6s);
  EXPECT_FALSE(same_time.estimated);
  EXPECT_EQ(same_time.shares, (std::vector<double>{0.0}));
}

TEST(ThreadCpuSharesTest, SamplesOlderThanFiveMinutesAreForgotten) {
  const auto t0 = Clock::now();
  const std::int32_t pid = FAKE_PID + 1;
  thread_cpu_shares_at(pid, {{1, 10 * MS, 1}}, t0);
  // A sample exactly 300 s old is still used.
  EXPECT_TRUE(thread_cpu_shares_at(pid, {{1, 20 * MS, 1}}, t0 + 300s).estimated);
  // The sample to compare with is the one from t0 + 300s, now 300 s and 1 ms old, so it is dropped
  // and this call starts afresh.
  const auto late = thread_cpu_shares_at(pid, {{1, 40 * MS, 1}}, t0 + 300s + 300s + 1ms);
  EXPECT_FALSE(late.estimated);
  EXPECT_EQ(late.shares, (std::vector<double>{0.0}));
}

TEST(ThreadCpuSharesTest, KeepsTheSixtyFourMostRecentPids) {
  const auto t0 = Clock::now();
  for (std::int32_t i = 0; i < 65; ++i) {
    // Each pid gets a later time, so FAKE_PID + 100 is the least recent when the 65th pid arrives.
    thread_cpu_shares_at(FAKE_PID + 100 + i, {{1, MS, 1}}, t0 + std::chrono::milliseconds(i));
  }
  // The 65th pid pushed out the least recent one, the first.
  EXPECT_FALSE(has_thread_sample(FAKE_PID + 100));
  for (std::int32_t i = 1; i < 65; ++i) EXPECT_TRUE(has_thread_sample(FAKE_PID + 100 + i)) << i;
  // The dropped pid starts afresh.
  EXPECT_FALSE(thread_cpu_shares_at(FAKE_PID + 100, {{1, 2 * MS, 1}}, t0 + 1s).estimated);
}

// Waits until every thread of `pid` is in the state `letter`; gives up after 30 seconds.
bool wait_for_thread_states(pid_t pid, char letter) {
  // Each entry under task is one thread. Its stat line has the state letter two characters after
  // the last ')', which is searched from the end because the command name in parentheses may
  // itself hold a ')'.
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  const auto deadline = Clock::now() + testing::live_deadline();
  while (Clock::now() < deadline) {
    bool all = true;
    // directory_iterator throws if the directory is gone, for instance when the child has already
    // ended.
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream stat(task.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      // An unreadable stat file gives empty text, which counts as not yet in the state, so the
      // loop only retries.
      all =
          all && close != std::string::npos && close + 2 < text.size() && text[close + 2] == letter;
    }
    if (all) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A child with three threads: the main one and a sleeping one wait, one spins.
testing::TestChild three_threads() {
  return testing::TestChild([] {
    // Static, so the capture-less thread lambda can reach it.
    static std::atomic<bool> spin{true};
    std::thread([] {
      while (spin.load(std::memory_order_relaxed)) {
      }
    }).detach();
    std::thread([] {
      for (;;) std::this_thread::sleep_for(1h);
    }).detach();
    return std::string();
  });
}

TEST(ThreadListingTest, TheBusyThreadDominatesTheSecondInspection) {
  auto child = three_threads();
  const auto first = list_threads(child.pid());
  ASSERT_TRUE(first.status.is_complete()) << first.status.message;
  // The child's runtime threads plus the spinning and the sleeping one.
  const auto threads = static_cast<int>(child.runtime_threads()) + 2;
  EXPECT_EQ(first.summary.thread_count, threads);
  EXPECT_EQ(first.summary.mach_syscall_count, 0);
  EXPECT_FALSE(first.summary.translated);
  ASSERT_EQ(first.threads.size(), static_cast<std::size_t>(threads));
  EXPECT_TRUE(std::is_sorted(first.threads.begin(), first.threads.end(),
                             [](const auto& a, const auto& b) { return a.tid < b.tid; }));
  // The first listing has no earlier sample of this pid, so no share is estimated.
  for (const auto& t : first.threads) {
    EXPECT_FALSE(t.cpu_estimated);
    EXPECT_EQ(t.cpu_percent, 0.0);
  }

  // On a loaded machine the spinning thread may need a while to get its first clock tick.
  ThreadListResult second;
  const auto deadline = Clock::now() + testing::live_deadline();
  while (Clock::now() < deadline) {
    // The pause lets the spinning thread add CPU time between the two listings.
    std::this_thread::sleep_for(300ms);
    second = list_threads(child.pid());
    ASSERT_TRUE(second.status.is_complete());
    if (std::any_of(second.threads.begin(), second.threads.end(),
                    [](const auto& t) { return t.cpu_percent > 0; }))
      break;
  }
  ASSERT_EQ(second.threads.size(), static_cast<std::size_t>(threads));
  const auto busiest =
      std::max_element(second.threads.begin(), second.threads.end(),
                       [](const auto& a, const auto& b) { return a.cpu_percent < b.cpu_percent; });
  EXPECT_GT(busiest->cpu_percent, 90.0);
  EXPECT_EQ(busiest->run_state, "running");
  // On Linux the main thread's tid equals the pid, so the busiest thread must be the spinner and
  // not the main thread.
  EXPECT_NE(busiest->tid, static_cast<std::uint64_t>(child.pid()));
  double total = 0;
  for (const auto& t : second.threads) {
    EXPECT_TRUE(t.cpu_estimated);
    total += t.cpu_percent;
    if (&t != &*busiest) {
      EXPECT_EQ(t.run_state, "waiting");
    }
  }
  // Shares are fractions of the CPU time the threads added, so together they come to 100 whatever
  // the wall time.
  EXPECT_NEAR(total, 100.0, 1e-9);
}

TEST(ThreadListingTest, AStoppedProcessHasStoppedThreads) {
  auto child = three_threads();
  ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
  // SIGSTOP reaches the threads asynchronously; a listing taken before every thread shows 'T'
  // could still see one running.
  ASSERT_TRUE(wait_for_thread_states(child.pid(), 'T'));
  const auto listing = list_threads(child.pid());
  ASSERT_TRUE(listing.status.is_complete());
  ASSERT_EQ(listing.threads.size(), child.runtime_threads() + 2);
  for (const auto& t : listing.threads) EXPECT_EQ(t.run_state, "stopped");
}

TEST(ThreadListingTest, ZeroPidAndEndedProcess) {
  const auto zero = list_threads(0);
  EXPECT_EQ(zero.status, IntrospectionStatus::not_found());
  EXPECT_TRUE(zero.threads.empty());
  EXPECT_EQ(zero.summary, TaskSummary{});

  testing::TestChild child([] { return std::string(); });
  const pid_t pid = child.pid();
  ASSERT_TRUE(list_threads(pid).status.is_complete());
  // The successful listing stored a sample for the child's pid.
  EXPECT_TRUE(has_thread_sample(pid));
  child.end();
  const auto ended = list_threads(pid);
  EXPECT_EQ(ended.status, IntrospectionStatus::terminated());
  EXPECT_TRUE(ended.threads.empty());
  EXPECT_EQ(ended.summary, TaskSummary{});
  // The failed read drops the pid's sample.
  EXPECT_FALSE(has_thread_sample(pid));
}

}  // namespace
}  // namespace kestrune::core
