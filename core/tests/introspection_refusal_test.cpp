/*
 * Runs inspect_process from a child that has dropped to user 65534 and checks which sections come
 * back Restricted, Available or NotFound. inspect_as_nobody prints each section as a
 * "state|reason" line followed by the thread count, and line() builds the same text, so a whole
 * inspection is compared as one string. Every test skips unless run as root, which dropping to
 * another user needs.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "introspection/inspect.h"
#include "introspection_child.h"

namespace kestrune::core {
namespace {

constexpr uid_t NOBODY = 65534;

// Inspects `pid` as the unprivileged user and reports each section as "state|reason" lines.
std::string inspect_as_nobody(pid_t pid) {
  // Runs in a child because a process that drops to an unprivileged user cannot change back.
  return testing::run_in_child([pid] {
    // Groups are cleared and the gid set before the uid, since after setuid the process may no
    // longer change its groups; a failure returns a string no expectation matches.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
      return std::string("setuid failed");
    const auto inspection = inspect_process(pid, 7);
    std::ostringstream out;
    const auto line = [&out](const auto& section) {
      // The state is printed as its integer value, matching line() below.
      out << static_cast<int>(section.state) << '|' << section.reason << '\n';
    };
    line(inspection.files);
    line(inspection.sockets);
    line(inspection.threads);
    line(inspection.security);
    out << inspection.threads.value.threads.size() << '\n';
    return out.str();
  });
}

std::string line(SectionState state, const std::string& reason) {
  return std::to_string(static_cast<int>(state)) + "|" + reason + "\n";
}

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  }
};

TEST_F(RefusalTest, AnotherUsersProcessShowsWhatLinuxAllows) {
  testing::TestChild child([] {
    ::open("/dev/null", O_RDONLY);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(s, 1);
    return std::string();
  });
  // A pid above 99 makes the refusal read as permission denied, not as a protected system process.
  ASSERT_GT(child.pid(), 99);
  const std::string denied = "permission denied (errno 13)";
  // The descriptor table and the executable link are closed to other users; the thread table
  // and the task facts are not.
  const std::string expected =
      line(SectionState::Restricted, denied) + line(SectionState::Restricted, denied) +
      line(SectionState::Available, "") + line(SectionState::Restricted, denied) +
      std::to_string(child.runtime_threads()) + "\n";
  // Files, sockets and security are refused while threads stay available, and the thread count
  // still matches the child's.
  EXPECT_EQ(inspect_as_nobody(child.pid()), expected);
}

TEST_F(RefusalTest, ALowPidIsAProtectedSystemProcess) {
  struct stat st {};
  // Skipped unless pid 1 runs as root, since only then must its inspection be refused.
  if (::stat("/proc/1", &st) != 0 || st.st_uid != 0)
    GTEST_SKIP() << "pid 1 is not a root process here";
  const std::string result = inspect_as_nobody(1);
  std::istringstream lines(result);
  std::string files;
  std::getline(lines, files);
  // Only the files line is checked; the others depend on how pid 1 is set up.
  EXPECT_EQ(files, "1|protected system process");
}

TEST_F(RefusalTest, MissingProcessesReadTheSameForAnUnprivilegedUser) {
  testing::TestChild child([] { return std::string(); });
  const pid_t gone = child.pid();
  child.end();
  const std::string terminated = line(SectionState::NotFound, "process terminated");
  // An ended child reads as terminated in every section and pid 0 as not found, each with zero
  // threads, exactly as for a privileged caller.
  EXPECT_EQ(inspect_as_nobody(gone), terminated + terminated + terminated + terminated + "0\n");
  const std::string not_found = line(SectionState::NotFound, "process not found");
  EXPECT_EQ(inspect_as_nobody(0), not_found + not_found + not_found + not_found + "0\n");
}

}  // namespace
}  // namespace kestrune::core
