#include "engine.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "eventually.h"
#include "platform/darwin_api.h"
#include "platform/linux/procfs.h"
#include "signals.h"

extern char** environ;

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

// A child process the test starts in a process group of its own; the group is killed and the
// child reaped when the test ends.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    ::posix_spawnattr_destroy(&attr);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      // The child leads its own group, so its own children end with it.
      ::kill(-pid_, SIGKILL);
      if (!reaped_) ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Waits for a state change that waitpid reports with `options`; returns the status, or -1 when
  // none came within a live deadline (a signal that never arrives fails the test, not hangs it).
  int wait_for(int options) {
    int status = 0;
    pid_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + testing::live_deadline();
    while ((got = ::waitpid(pid_, &status, options | WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (got == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) reaped_ = true;
    return got == pid_ ? status : -1;
  }

  bool running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

const ProcessEntry* find(const std::vector<ProcessEntry>& list, int pid) {
  for (const auto& e : list) {
    if (e.pid() == pid) return &e;
  }
  return nullptr;
}

// Waits until the listed entry of `pid` satisfies `wanted`; gives up after a live deadline.
template <typename Wanted>
bool wait_for_entry(int pid, Wanted wanted) {
  const auto deadline = std::chrono::steady_clock::now() + testing::live_deadline();
  for (;;) {
    const auto listed = list_processes();
    if (listed) {
      const auto* e = find(listed.value(), pid);
      if (e != nullptr && wanted(*e)) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Waits until the listed state of `pid` is `state`; gives up after a live deadline.
bool wait_for_state(int pid, ProcessState state) {
  return wait_for_entry(pid, [state](const ProcessEntry& e) { return e.state == state; });
}

// Pid of the first child of `parent` listed, or 0 when none shows within a live deadline.
int child_of(int parent) {
  const auto deadline = std::chrono::steady_clock::now() + testing::live_deadline();
  for (;;) {
    const auto listed = list_processes();
    if (listed) {
      for (const auto& e : listed.value()) {
        if (e.ppid == parent) return e.pid();
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(10ms);
  }
}

std::string own_user_name() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

EngineConfig quiet_config() {
  EngineConfig config;
  config.network_enabled = false;
  return config;
}

TEST(EngineLive, SnapshotShowsChildrenWithTheirFacts) {
  Child with_args({"/bin/sh", "-c", "sleep 3600; :", "kestrune-arg0", "", "last"});
  Child stopped({"/bin/sleep", "31"});
  Child busy({"/bin/sh", "-c", "while :; do :; done"});
  ASSERT_GT(with_args.pid(), 0);
  ASSERT_GT(stopped.pid(), 0);
  ASSERT_GT(busy.pid(), 0);
  ::kill(stopped.pid(), SIGSTOP);
  ASSERT_NE(stopped.wait_for(WUNTRACED), -1) << "the child did not stop after SIGSTOP";
  const int grandchild = child_of(with_args.pid());
  ASSERT_GT(grandchild, 0) << "the shell's child was never listed";
  // The shell's child is listed from its fork; wait until it has run sleep and the shell waits.
  ASSERT_TRUE(wait_for_entry(grandchild, [](const ProcessEntry& e) { return e.name == "sleep"; }))
      << "the shell's child was never listed as sleep";
  ASSERT_TRUE(wait_for_state(with_args.pid(), ProcessState::Sleeping))
      << "the shell was never listed waiting";

  // The busy child's CPU time from the kernel's per-process clock, to judge the share against.
  clockid_t busy_clock;
  ASSERT_EQ(::clock_getcpuclockid(busy.pid(), &busy_clock), 0);
  const auto cpu_seconds = [&] {
    timespec ts{};
    ::clock_gettime(busy_clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };

  // Each capture reads the child's CPU time somewhere inside its call, so the engine's share lies
  // between the child's share over the narrowest and the widest window the two reads can span.
  Engine engine(quiet_config());
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  const auto first = engine.snapshot();
  const double cpu1 = cpu_seconds();
  const auto wall1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first.value().sequence, 1u);
  for (const auto& e : first.value().processes) EXPECT_EQ(e.cpu_usage, 0.0);
  // A window of at least a second (so tick-granular CPU times are within the slack below) in
  // which the child got at least a tenth of a second (so its share is above zero however busy the
  // machine is).
  std::this_thread::sleep_for(1s);
  const auto deadline = std::chrono::steady_clock::now() + testing::live_deadline();
  while (cpu_seconds() - cpu1 < 0.1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(cpu_seconds() - cpu1, 0.1) << "the busy child never got a tenth of a second of CPU";
  const double cpu2 = cpu_seconds();
  const auto wall2 = std::chrono::steady_clock::now();
  const std::uint64_t unix2 = unix_millis();
  const auto second = engine.snapshot();
  const double cpu3 = cpu_seconds();
  const auto wall3 = std::chrono::steady_clock::now();
  const std::uint64_t unix3 = unix_millis();
  ASSERT_TRUE(second) << second.error().display();
  using Seconds = std::chrono::duration<double>;
  // On an idle machine both bounds are about 100; on a loaded one the child gets less.
  const double lowest_share = (cpu2 - cpu1) / Seconds(wall3 - wall0).count() * 100.0;
  const double highest_share = (cpu3 - cpu0) / Seconds(wall2 - wall1).count() * 100.0;
  const auto& snap = second.value();
  EXPECT_EQ(snap.sequence, 2u);
  EXPECT_EQ(snap.platform, "linux");
  EXPECT_GE(snap.generated_at_unix_ms + 1000, unix2);
  EXPECT_LE(snap.generated_at_unix_ms, unix3 + 1000);

  const std::string user = own_user_name();
  const std::string shell = std::filesystem::canonical("/bin/sh").string();
  const std::string sleep_path = std::filesystem::canonical("/bin/sleep").string();

  const auto* sh = find(snap.processes, with_args.pid());
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(sh->ppid, ::getpid());
  EXPECT_EQ(sh->uid, ::geteuid());
  EXPECT_EQ(sh->user, user);
  EXPECT_EQ(sh->state, ProcessState::Sleeping);
  EXPECT_EQ(sh->name, "sh");
  EXPECT_EQ(sh->executable_path, shell);
  EXPECT_EQ(sh->command_line, "/bin/sh -c sleep 3600; : kestrune-arg0 last");
  EXPECT_GT(sh->start_time_unix_ms(), 0u);

  const auto* inner = find(snap.processes, grandchild);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->ppid, with_args.pid());
  EXPECT_EQ(inner->name, "sleep");
  EXPECT_EQ(inner->executable_path, sleep_path);
  EXPECT_EQ(inner->command_line, "sleep 3600");

  const auto* halted = find(snap.processes, stopped.pid());
  ASSERT_NE(halted, nullptr);
  EXPECT_EQ(halted->state, ProcessState::Stopped);
  EXPECT_EQ(halted->name, "sleep");
  EXPECT_EQ(halted->command_line, "/bin/sleep 31");
  EXPECT_EQ(halted->cpu_usage, 0.0);

  const auto* spinner = find(snap.processes, busy.pid());
  ASSERT_NE(spinner, nullptr);
  // Five points of slack for the kernel's tick-granular CPU times.
  EXPECT_GE(spinner->cpu_usage, lowest_share - 5.0);
  EXPECT_LE(spinner->cpu_usage, highest_share + 5.0);
  EXPECT_GT(spinner->cpu_usage, 0.0);
  EXPECT_LE(spinner->cpu_usage, 105.0);
  EXPECT_GE(spinner->thread_count, 1u);
  EXPECT_GT(spinner->rss_bytes, 0u);

  // The subtree totals of the shell include its sleep; the test's own include all four.
  EXPECT_EQ(sh->descendant_count, 1u);
  EXPECT_EQ(sh->tree_rss_bytes, sh->rss_bytes + inner->rss_bytes);
  const auto* self = find(snap.processes, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_GE(self->descendant_count, 4u);
  EXPECT_GE(self->tree_cpu_usage, spinner->cpu_usage);
  EXPECT_GE(self->tree_rss_bytes, self->rss_bytes + sh->tree_rss_bytes + spinner->rss_bytes);
  EXPECT_GE(self->open_file_count, 3u);
  EXPECT_EQ(self->gpu_usage, 0.0);
  EXPECT_EQ(self->tree_gpu_usage, 0.0);
}

TEST(EngineLive, StartTimeIsStableAndMatchesTheProcess) {
  const std::uint64_t spawned_at = unix_millis();
  Child child({"/bin/sleep", "3600"});
  std::vector<std::uint64_t> starts;
  for (int i = 0; i < 5; ++i) {
    const auto listed = list_processes();
    ASSERT_TRUE(listed);
    const auto* e = find(listed.value(), child.pid());
    ASSERT_NE(e, nullptr);
    starts.push_back(e->start_time_unix_ms());
    std::this_thread::sleep_for(20ms);
  }
  for (const auto start : starts) EXPECT_EQ(start, starts.front());
  // Started by this test, however slowly it ran; boot time has whole-second precision.
  EXPECT_LE(starts.front(), unix_millis() + 1000);
  EXPECT_GE(starts.front() + 2000, spawned_at);
}

TEST(EngineLive, StagesFollowTheConfig) {
  EngineConfig config = quiet_config();
  config.tree_enabled = false;
  Engine engine(config);
  const auto capture = engine.capture(true);
  ASSERT_TRUE(capture) << capture.error().display();
  const auto& snap = capture.value().snapshot;
  for (const auto& e : snap.processes) {
    SCOPED_TRACE(e.pid());
    EXPECT_EQ(e.tree_rss_bytes, e.rss_bytes);
    EXPECT_EQ(e.descendant_count, 0u);
    EXPECT_EQ(e.tree_cpu_usage, 0.0);
    EXPECT_EQ(e.network_in_bytes_per_second, 0.0);
    EXPECT_EQ(e.total_network_out_bytes, 0u);
  }
  const auto* self = find(snap.processes, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->ppid, ::getppid());
  ASSERT_TRUE(capture.value().delta.has_value());
  EXPECT_EQ(capture.value().delta->changes.size(), snap.processes.size());
  EXPECT_EQ(capture.value().delta->sequence, 1u);
}

TEST(EngineLive, FailedListingEndsTheCaptureAndTheNextOneTriesAgain) {
  Engine engine(quiet_config());
  darwin::linux_impl::set_procfs_root("/nonexistent-procfs-root");
  const auto failed = engine.snapshot();
  darwin::linux_impl::set_procfs_root("/proc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "process enumeration failed: sysctl(KERN_PROC_ALL) size probe failed: -1");
  const auto next = engine.snapshot();
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next.value().sequence, 1u);
}

TEST(EngineLive, ShutdownIsRepeatableAndCapturesStillWork) {
  Engine engine(quiet_config());
  engine.shutdown();
  engine.shutdown();
  EXPECT_TRUE(engine.snapshot());
}

TEST(EngineLive, UnprivilegedListingStillListsOtherUsersProcesses) {
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
        const auto listed = list_processes();
        if (!listed) std::_Exit(3);
        const auto* init = find(listed.value(), 1);
        if (init == nullptr || init->start_time_unix_ms() == 0 || init->user != "root")
          std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EngineLive, ConcurrentListingsAgreeOnIdentities) {
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> starts(4, 0);
  // Why a thread stopped early (empty when all its listings agreed).
  std::vector<std::string> fault(4);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const auto listed = list_processes();
        if (!listed) {
          fault[t] = "listing " + std::to_string(i) + " failed: " + listed.error().display();
          return;
        }
        const auto* self = find(listed.value(), ::getpid());
        if (self == nullptr) {
          fault[t] = "listing " + std::to_string(i) + " of " +
                     std::to_string(listed.value().size()) + " processes left this one out";
          return;
        }
        if (starts[t] != 0 && starts[t] != self->start_time_unix_ms()) {
          fault[t] = "listing " + std::to_string(i) + " gave another start time";
          return;
        }
        starts[t] = self->start_time_unix_ms();
        if (send_signal(0, -7, SignalKind::Terminate)) fault[t] = "a signal to pid -7 went out";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(fault[t], "");
    EXPECT_EQ(starts[t], starts[0]);
  }
}

TEST(UnixMillis, ClockBeforeTheEpochGivesZero) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_millis_at(system_clock::time_point{} - std::chrono::hours(24)), 0u);
  EXPECT_EQ(unix_millis_at(system_clock::time_point{} + std::chrono::milliseconds(1234)), 1234u);
}

TEST(Signals, NumbersAreTheMacosOnes) {
  EXPECT_EQ(signal_number(SignalKind::Terminate), 15);
  EXPECT_EQ(signal_number(SignalKind::Kill), 9);
  EXPECT_EQ(signal_number(SignalKind::Suspend), 17);
  EXPECT_EQ(signal_number(SignalKind::Resume), 19);
}

std::uint64_t start_time_of(int pid) {
  const auto listed = list_processes();
  if (!listed) return 0;
  const auto* e = find(listed.value(), pid);
  return e != nullptr ? e->start_time_unix_ms() : 0;
}

TEST(Signals, WrongStartTimeIsRefusedAndTheChildKeepsRunning) {
  Child child({"/bin/sleep", "3600"});
  const std::uint64_t start = start_time_of(child.pid());
  ASSERT_GT(start, 0u);
  const auto refused = send_signal(start + 1, child.pid(), SignalKind::Kill);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "process identity changed before action could run");
  EXPECT_TRUE(child.running());
  // The kernel acts on SIGKILL when it is sent: had the refused kill gone out, the child would
  // have ended by it rather than by the terminate below.
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const int status = child.wait_for(0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Signals, PidsThatAreNotRunningAreGone) {
  for (const int pid : {0, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(pid);
    const auto refused = send_signal(0, pid, SignalKind::Terminate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "process is no longer running");
  }
}

TEST(Signals, SuspendAndResumeReallyStopAndContinue) {
  Child child({"/bin/sleep", "3600"});
  const std::uint64_t start = start_time_of(child.pid());
  ASSERT_GT(start, 0u);

  ASSERT_TRUE(send_signal(start, child.pid(), SignalKind::Suspend));
  const int stopped = child.wait_for(WUNTRACED);
  ASSERT_NE(stopped, -1) << "the child did not stop after Suspend";
  ASSERT_TRUE(WIFSTOPPED(stopped));
  EXPECT_EQ(WSTOPSIG(stopped), SIGSTOP);
  EXPECT_TRUE(wait_for_state(child.pid(), ProcessState::Stopped))
      << "the listing never showed the child stopped";

  ASSERT_TRUE(send_signal(start, child.pid(), SignalKind::Resume));
  const int continued = child.wait_for(WCONTINUED);
  ASSERT_NE(continued, -1) << "the child did not continue after Resume";
  EXPECT_TRUE(WIFCONTINUED(continued));
  EXPECT_TRUE(wait_for_state(child.pid(), ProcessState::Sleeping))
      << "the listing never showed the child sleeping again";
}

TEST(Signals, TerminateAndKillEndTheChild) {
  const std::pair<SignalKind, int> cases[] = {{SignalKind::Terminate, SIGTERM},
                                              {SignalKind::Kill, SIGKILL}};
  for (const auto& [kind, native] : cases) {
    SCOPED_TRACE(native);
    Child child({"/bin/sleep", "3600"});
    const std::uint64_t start = start_time_of(child.pid());
    ASSERT_GT(start, 0u);
    const auto sent = send_signal(start, child.pid(), kind);
    ASSERT_TRUE(sent) << sent.error().display();
    const int status = child.wait_for(0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), native);
  }
}

TEST(Signals, AChildThatHasExitedIsNotSignalled) {
  Child child({"/bin/true"});
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  // Not yet reaped: the table still lists it with its start time, but it has ended.
  const std::uint64_t start = start_time_of(child.pid());
  ASSERT_GT(start, 0u);
  const auto refused = send_signal(start, child.pid(), SignalKind::Terminate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "process action failed: No such process (os error 3)");
}

TEST(Signals, RefusedActionReportsTheSystemError) {
  Child child({"/bin/sleep", "3600"});
  const std::uint64_t start = start_time_of(child.pid());
  ASSERT_GT(start, 0u);
  // Without privileges over the child (another user), kill fails with EPERM.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
        const auto refused = send_signal(start, child.pid(), SignalKind::Terminate);
        const bool ok =
            !refused && refused.error().display() ==
                            "process action failed: Operation not permitted (os error 1)";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(child.running());
}

}  // namespace
}  // namespace kestrune::core
