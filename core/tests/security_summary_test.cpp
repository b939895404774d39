/*
 * Runs security_summary against real processes: this test process, a kernel thread, an exited but
 * unreaped child, a pid that never existed, and a child that has ended. It also checks the shared
 * executable cache, where facts are stored per executable path with a use time and at most 256
 * paths are kept, evicting the least recently used. Tests whose results depend on what the cache
 * holds call security_cache_clear first, because the cache outlives a single test. The pure
 * helpers that turn status flags and paths into labels are checked last.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "introspection_child.h"
#include "security/macho.h"
#include "security/summary.h"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string self_exe() {
  char buffer[4096];
  // readlink does not append a terminator, so the result is built from the returned length; on
  // failure the result is empty.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST(SecuritySummaryTest, ComputesTheFactsOfALiveProcess) {
  // Clearing first matters because ProcessesOfOneExecutableShareTheFirstFacts stores made-up facts
  // under this executable's path, and a lookup hit would return those instead.
  security_cache_clear();
  const auto [summary, status] = security_summary(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(status.is_complete()) << status.message;
  EXPECT_EQ(summary.signing, "unknown");  // Linux has no code signing
  EXPECT_TRUE(summary.inspected);
  EXPECT_EQ(summary.architecture, host_architecture());  // an ELF file names no Mach-O type
  EXPECT_EQ(summary.bundle_id, "");
  EXPECT_FALSE(summary.sandboxed);
  EXPECT_FALSE(summary.hardened_runtime);
  EXPECT_FALSE(summary.translated);
  EXPECT_EQ(summary.authority, "");
  EXPECT_EQ(summary.team_id, "");
  EXPECT_EQ(summary.entitlements, "");
  EXPECT_EQ(summary.origin, "");
}

// The pid of a kernel thread this system shows (none inside a pid namespace of its own); 0 when
// there is none.
std::int32_t visible_kernel_thread() {
  // Scans numeric /proc entries and returns the first pid whose stat flags carry
  // kernel_thread_flag.
  constexpr unsigned long kernel_thread_flag = 0x00200000;  // PF_KTHREAD
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name inside the parentheses may contain spaces or ')', so fields are only split
    // after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string skip;
    unsigned long flags = 0;
    // state, ppid, pgrp, session, tty, tpgid, then the flags.
    for (int i = 0; i < 6; ++i) fields >> skip;
    if (fields >> flags && (flags & kernel_thread_flag) != 0) return std::stoi(name);
  }
  return 0;
}

TEST(SecuritySummaryTest, ALiveProcessWithoutAnExecutableIsNotTerminated) {
  const std::int32_t kernel_thread = visible_kernel_thread();
  if (kernel_thread == 0) GTEST_SKIP() << "no kernel thread is visible here";
  const auto [summary, status] = security_summary(kernel_thread);
  // into_section reports a process that is alive but has no executable as Restricted with a
  // reason, not as terminated.
  const auto section = into_section(status, summary);
  EXPECT_EQ(section.state, SectionState::Restricted);
  EXPECT_EQ(section.reason, "process has no executable");
}

TEST(SecuritySummaryTest, AnExitedChildNotYetReapedIsTerminated) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so its pid still exists while
  // security_summary runs; the waitpid afterwards reaps it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  const auto [summary, status] = security_summary(pid);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  EXPECT_EQ(status, IntrospectionStatus::terminated());
}

TEST(SecuritySummaryTest, ZeroPidAndEndedProcess) {
  // Zero and negative pids give an empty summary with not_found, while a pid that did exist and
  // has ended gives terminated.
  EXPECT_EQ(security_summary(0),
            std::make_pair(SecuritySummary{}, IntrospectionStatus::not_found()));
  EXPECT_EQ(security_summary(-5),
            std::make_pair(SecuritySummary{}, IntrospectionStatus::not_found()));
  testing::TestChild child([] { return std::string(); });
  const pid_t pid = child.pid();
  child.end();
  EXPECT_EQ(security_summary(pid),
            std::make_pair(SecuritySummary{}, IntrospectionStatus::terminated()));
}

TEST(SecuritySummaryTest, ProcessesOfOneExecutableShareTheFirstFacts) {
  security_cache_clear();
  SecuritySummary first;
  first.signing = "signed";
  first.architecture = "arm64";
  first.inspected = true;
  security_cache_store(self_exe(), first, Clock::now());
  // A child runs the same executable: it gets the stored facts, not freshly computed ones.
  testing::TestChild child([] { return std::string(); });
  EXPECT_EQ(security_summary(child.pid()), std::make_pair(first, IntrospectionStatus::complete()));
}

TEST(SecurityCacheTest, KeepsTheTwoHundredFiftySixMostRecentlyUsedExecutables) {
  security_cache_clear();
  const auto t0 = Clock::now();
  SecuritySummary summary;
  summary.inspected = true;
  for (int i = 0; i < 256; ++i)
    security_cache_store("/bin/x" + std::to_string(i), summary, t0 + std::chrono::seconds(i));
  // Using the oldest entry makes the second oldest the least recently used one.
  ASSERT_TRUE(security_cache_lookup("/bin/x0", t0 + 1000s).has_value());
  // Storing a 257th path evicts exactly one entry, and the earlier lookup made /bin/x1 the least
  // recently used.
  security_cache_store("/bin/x256", summary, t0 + 1001s);
  EXPECT_TRUE(security_cache_lookup("/bin/x0", t0 + 1002s).has_value());
  EXPECT_FALSE(security_cache_lookup("/bin/x1", t0 + 1003s).has_value());
  // Each of the other 255 paths must survive the eviction.
  for (int i = 2; i <= 256; ++i)
    EXPECT_TRUE(security_cache_lookup("/bin/x" + std::to_string(i), t0 + 1004s)) << i;
}

TEST(SecurityFactsTest, SigningFlagsAndBundles) {
  // Without flags the label is "unknown"; 0x1 gives "signed" and 0x10000 gives "unsigned".
  EXPECT_EQ(signing_label(std::nullopt), "unknown");
  EXPECT_EQ(signing_label(0x1), "signed");
  EXPECT_EQ(signing_label(0x10000), "unsigned");
  EXPECT_FALSE(hardened_runtime_from(std::nullopt));
  // 0x10001 counts as hardened runtime but 0x1 alone does not; sandboxed_from stays false even
  // with every bit set.
  EXPECT_TRUE(hardened_runtime_from(0x10001));
  EXPECT_FALSE(hardened_runtime_from(0x1));
  EXPECT_FALSE(sandboxed_from(std::nullopt));
  EXPECT_FALSE(sandboxed_from(0xFFFFFFFF));
  // On this platform csops_status reports no flags even for the test's own pid.
  EXPECT_FALSE(csops_status(static_cast<std::int32_t>(::getpid())).has_value());

  // The outermost .app wins for nested bundles, a path that is the bundle itself yields "", and
  // ".apps" is not a bundle suffix.
  const std::pair<const char*, const char*> bundles[] = {
      {"/Applications/Example.app/Contents/MacOS/Example", "/Applications/Example.app"},
      {"/usr/bin/ssh", ""},
      {"/opt/A.app/B.app/Contents/MacOS/B", "/opt/A.app"},
      {"/opt/Thing.app", ""},
      {"/opt/x.apps/y", ""},
  };
  for (const auto& [exe, bundle] : bundles) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(bundle_root(exe), bundle);
  }
}

}  // namespace
}  // namespace kestrune::core
