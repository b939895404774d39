// The per-process files the process-table read keeps open between polls: they follow the processes
// they were opened for, never leak into programs the core starts, and stay within a budget under
// the open-file limit.
#include "platform/linux/held_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "introspection/files.h"
#include "introspection_child.h"
#include "process.h"

namespace kestrune::core {
namespace {

namespace fs = std::filesystem;

// The descriptors of this process whose link names `target`, with their close-on-exec flags.
std::vector<bool> descriptors_naming(const std::string& target) {
  std::vector<bool> close_on_exec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    close_on_exec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return close_on_exec;
}

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& entries, pid_t pid) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const ProcessEntry& e) { return e.key.pid == pid; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(HeldProcessFiles, FollowTheirProcessAndAreCloseOnExec) {
  auto child = std::make_unique<testing::TestChild>([] { return std::string(); });
  const pid_t pid = child->pid();
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";

  auto listed = list_processes();
  ASSERT_TRUE(listed);
  ASSERT_NE(find_pid(listed.value(), pid), nullptr);
  const std::string fd_dir_path = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& path : {stat_path, fd_dir_path}) {
    const std::vector<bool> held = descriptors_naming(path);
    ASSERT_EQ(held.size(), 1u) << path << " is held once";
    EXPECT_TRUE(held.front()) << "held files must not reach programs the core starts";
  }

  // A descriptor opened for a process answers nothing once it ended, also if its pid is taken
  // again: the next read goes through new files.
  const int stale = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stale, 0);
  child.reset();  // kills and reaps the child
  char buffer[64];
  errno = 0;
  EXPECT_LT(::pread(stale, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  ::close(stale);

  listed = list_processes();
  ASSERT_TRUE(listed);
  EXPECT_EQ(find_pid(listed.value(), pid), nullptr);
  EXPECT_TRUE(descriptors_naming(stat_path).empty()) << "files of an ended process are closed";
  EXPECT_TRUE(descriptors_naming(fd_dir_path).empty()) << "files of an ended process are closed";
}

TEST(HeldProcessFiles, TheOpenFileCountIsCountedAfreshAtEveryPoll) {
  // A child that opens 16 more files when the test says so.
  int ready[2];
  int change[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(change), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ::close(change[1]);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(change[0], &byte, 1);
    for (int i = 0; i < 16; ++i) (void)!::open("/dev/null", O_RDONLY);
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(change[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(change[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  auto listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessEntry* before = find_pid(listed.value(), pid);
  ASSERT_NE(before, nullptr);
  const std::uint32_t count_before = before->open_file_count;
  EXPECT_GE(count_before, 2u);

  ASSERT_EQ(::write(change[1], &byte, 1), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessEntry* after = find_pid(listed.value(), pid);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->open_file_count, count_before + 16);

  ::close(change[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(HeldProcessFiles, ACredentialChangeIsSeenAtTheNextPoll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a child's user";
  // A child that changes its user when the test says so.
  int ready[2];
  int change[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(change), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ::close(change[1]);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(change[0], &byte, 1);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(change[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(change[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  auto listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessEntry* before = find_pid(listed.value(), pid);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->uid, 0u);

  ASSERT_EQ(::write(change[1], &byte, 1), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  listed = list_processes();
  ASSERT_TRUE(listed);
  const ProcessEntry* after = find_pid(listed.value(), pid);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->uid, 65534u);

  ::close(change[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(HeldProcessFiles, ALowOpenFileLimitShrinksTheBudgetAndLeavesRoomForInspections) {
  // The first read raises the soft limit once; a limit lowered afterwards is left alone.
  ASSERT_TRUE(list_processes());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1100);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  testing::TestChild child([] {
    for (int i = 0; i < 8; ++i) ::open("/dev/null", O_RDONLY);
    return std::string();
  });
  const auto listed = list_processes();
  const std::size_t in_use = darwin::linux_impl::held_files_in_use();
  const std::size_t budget = darwin::linux_impl::held_files_budget();
  const auto [files, status] = list_open_files(child.pid());
  ::setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_TRUE(listed);
  EXPECT_NE(find_pid(listed.value(), child.pid()), nullptr) << "processes past the budget are read";
  EXPECT_LE(in_use, budget);
  EXPECT_LE(budget, 1100u - 1024u);
  EXPECT_TRUE(status.is_complete()) << status.message;
  EXPECT_GE(files.size(), 8u);
}

}  // namespace
}  // namespace kestrune::core
