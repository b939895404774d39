/*
 * Tests the shared status and naming helpers and inspect_process. Table cases pin how
 * status_from_errno turns errno and a pid into an IntrospectionStatus, how into_section maps each
 * status to a SectionState and reason and drops the value unless available, how
 * utf8_text_until_nul decodes bytes, and how kind, TCP-state and run-state numbers get names. The
 * inspect_process tests cover zero and negative pids, an ended child, a live child with all four
 * sections available, and four threads inspecting one child at once against a single reference
 * result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "introspection/inspect.h"
#include "introspection/proc.h"
#include "introspection_child.h"

namespace kestrune::core {
namespace {

using Kind = IntrospectionStatus::Kind;

// `result` is the failed call's return value, which the failed status quotes in its message.
struct ErrnoCase {
  const char* name;
  int error;
  std::int32_t pid;  // 0 stands for the own pid
  int result;
  IntrospectionStatus expected;
};

TEST(IntrospectionStatusTest, MapsTheLastErrorOfAFailedCall) {
  // EPERM for pids 1 to 99 reads as a protected system process and from 100 up as plain permission
  // denied, so 99 and 100 pin the boundary; EACCES is denied for any pid, ESRCH means terminated,
  // and other codes become failed with the call's result in the message.
  const ErrnoCase cases[] = {
      {"EPERM for a low pid", EPERM, 50, -1,
       IntrospectionStatus::access_denied("protected system process")},
      {"EPERM for pid 1", EPERM, 1, -1,
       IntrospectionStatus::access_denied("protected system process")},
      {"EPERM for pid 99", EPERM, 99, -1,
       IntrospectionStatus::access_denied("protected system process")},
      {"EPERM for pid 100", EPERM, 100, -1,
       IntrospectionStatus::access_denied("permission denied (errno 1)")},
      {"EPERM for pid 500", EPERM, 500, -1,
       IntrospectionStatus::access_denied("permission denied (errno 1)")},
      {"EACCES for the own pid", EACCES, 0, -1,
       IntrospectionStatus::access_denied("permission denied (errno 13)")},
      {"ESRCH", ESRCH, 500, -1, IntrospectionStatus::terminated()},
      {"EINVAL after a zero answer", EINVAL, 500, 0,
       IntrospectionStatus::failed("proc_pidinfo failed (0)", EINVAL)},
      {"code 99", 99, 500, -1, IntrospectionStatus::failed("proc_pidinfo failed (-1)", 99)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t pid = c.pid == 0 ? static_cast<std::int32_t>(::getpid()) : c.pid;
    // Set just before the call, since status_from_errno reads errno rather than taking it as an
    // argument.
    errno = c.error;
    EXPECT_EQ(status_from_errno(c.result, pid), c.expected);
  }
}

struct SectionCase {
  const char* name;
  IntrospectionStatus status;
  SectionState state;
  std::string reason;
};

TEST(IntrospectionStatusTest, TurnsOutcomesIntoSectionStates) {
  // A failed status with error 99 becomes Unsupported while any other failed code becomes
  // Restricted; both not_found and terminated become NotFound and keep their own reasons.
  const SectionCase cases[] = {
      {"complete", IntrospectionStatus::complete(), SectionState::Available, ""},
      {"access denied", IntrospectionStatus::access_denied("protected system process"),
       SectionState::Restricted, "protected system process"},
      {"failed with 99", IntrospectionStatus::failed("proc_pidinfo failed (-1)", 99),
       SectionState::Unsupported, "proc_pidinfo failed (-1)"},
      {"failed otherwise", IntrospectionStatus::failed("proc_pidinfo failed (0)", 22),
       SectionState::Restricted, "proc_pidinfo failed (0)"},
      {"not found", IntrospectionStatus::not_found(), SectionState::NotFound, "process not found"},
      {"terminated", IntrospectionStatus::terminated(), SectionState::NotFound,
       "process terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A three-element value shows whether into_section keeps or drops the payload.
    const auto section = into_section(c.status, std::vector<int>{1, 2, 3});
    EXPECT_EQ(section.state, c.state);
    EXPECT_EQ(section.reason, c.reason);
    // The value survives only in an available section.
    EXPECT_EQ(section.value.size(), c.state == SectionState::Available ? 3u : 0u);
  }
}

// Decoding stops at the first zero byte or at the end, and the expected strings show each invalid
// byte replaced by U+FFFD: one for a stray continuation, one for a sequence cut at the end, and
// one per byte for an overlong lead.
TEST(IntrospectionTextTest, DecodesUpToTheFirstZeroAndReplacesInvalidBytes) {
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string expected;
  } cases[] = {
      {"plain", {'/', 't', 'm', 'p', 0, 'x'}, "/tmp"},
      {"no terminator", {'a', 'b'}, "ab"},
      {"valid two-byte", {'a', 0xC3, 0xA4, 0}, "a\xC3\xA4"},
      {"stray continuation",
       {'a', 0x80, 'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"cut sequence at the end", {'a', 0xE2, 0x82}, "a\xEF\xBF\xBD"},
      {"overlong lead", {0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_text_until_nul(c.bytes), c.expected);
  }
}

TEST(IntrospectionNamesTest, NamesKindsStatesAndRunStates) {
  // Numbers outside the known ranges fall back: fd kinds 0 and 9 to "other", TCP states -1 and 11
  // and run states 0 and 6 to "unknown".
  EXPECT_EQ(fd_type_name(1), "vnode");
  EXPECT_EQ(fd_type_name(5), "kqueue");
  EXPECT_EQ(fd_type_name(9), "other");
  EXPECT_EQ(fd_type_name(0), "other");
  EXPECT_EQ(tcp_state_name(1), "listen");
  EXPECT_EQ(tcp_state_name(10), "time_wait");
  EXPECT_EQ(tcp_state_name(11), "unknown");
  EXPECT_EQ(tcp_state_name(-1), "unknown");
  EXPECT_EQ(thread_run_state_name(4), "uninterruptible");
  EXPECT_EQ(thread_run_state_name(0), "unknown");
  EXPECT_EQ(thread_run_state_name(6), "unknown");
}

// Checks all four sections have the same state and the same reason.
void expect_all_sections(const ProcessInspection& inspection, SectionState state,
                         const std::string& reason) {
  EXPECT_EQ(inspection.files.state, state);
  EXPECT_EQ(inspection.files.reason, reason);
  EXPECT_EQ(inspection.sockets.state, state);
  EXPECT_EQ(inspection.sockets.reason, reason);
  EXPECT_EQ(inspection.threads.state, state);
  EXPECT_EQ(inspection.threads.reason, reason);
  EXPECT_EQ(inspection.security.state, state);
  EXPECT_EQ(inspection.security.reason, reason);
}

TEST(InspectProcessTest, ZeroAndNegativePidsAreNotFoundInEverySection) {
  for (const std::int32_t pid : {0, -5}) {
    SCOPED_TRACE(pid);
    // The key echoes the given pid and start time even when no process is found.
    const auto inspection = inspect_process(pid, 1234);
    expect_all_sections(inspection, SectionState::NotFound, "process not found");
    EXPECT_EQ(inspection.key.pid, pid);
    EXPECT_EQ(inspection.key.start_time_unix_ms, 1234u);
  }
}

TEST(InspectProcessTest, AnEndedProcessIsTerminatedInEverySection) {
  testing::TestChild child([] { return std::string(); });
  const pid_t pid = child.pid();
  child.end();
  expect_all_sections(inspect_process(pid, 1), SectionState::NotFound, "process terminated");
}

TEST(InspectProcessTest, ALiveChildIsAvailableInEverySection) {
  testing::TestChild child([] { return std::string(); });
  const auto inspection = inspect_process(child.pid(), 42);
  EXPECT_EQ(inspection.key, (ProcessKey{child.pid(), 42}));
  // ASSERT rather than EXPECT, so the value checks below never read the emptied value of an
  // unavailable section.
  ASSERT_TRUE(inspection.files.available()) << inspection.files.reason;
  ASSERT_TRUE(inspection.sockets.available()) << inspection.sockets.reason;
  ASSERT_TRUE(inspection.threads.available()) << inspection.threads.reason;
  ASSERT_TRUE(inspection.security.available()) << inspection.security.reason;
  EXPECT_FALSE(inspection.files.value.empty());
  ASSERT_TRUE(inspection.threads.value.task_summary.has_value());
  EXPECT_EQ(inspection.threads.value.task_summary->thread_count,
            static_cast<std::int32_t>(child.runtime_threads()));
  ASSERT_EQ(inspection.threads.value.threads.size(), child.runtime_threads());
  // The first listed thread is the main thread, whose tid equals the process pid.
  EXPECT_EQ(inspection.threads.value.threads[0].tid, static_cast<std::uint64_t>(child.pid()));
  EXPECT_TRUE(inspection.security.value.inspected);
}

TEST(InspectProcessTest, ConcurrentInspectionsOfOneProcessAgree) {
  testing::TestChild child([] { return std::string(); });
  // The reference is taken before the workers start, so every concurrent result is compared
  // against one single-threaded answer.
  const auto reference = inspect_process(child.pid(), 1);
  ASSERT_TRUE(reference.files.available());
  std::vector<std::thread> workers;
  std::vector<ProcessInspection> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each worker writes only its own slot of `results`, so the threads share no written state
    // until join.
    workers.emplace_back([&results, i, pid = child.pid()] {
      for (int round = 0; round < 20; ++round) results[i] = inspect_process(pid, 1);
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& result : results) {
    EXPECT_EQ(result.files.value, reference.files.value);
    EXPECT_EQ(result.security.value, reference.security.value);
    ASSERT_TRUE(result.threads.available());
    // Threads are compared by count only.
    EXPECT_EQ(result.threads.value.threads.size(), child.runtime_threads());
  }
}

}  // namespace
}  // namespace kestrune::core
