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
#include <optional>
#include <stdexcept>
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

// A forked child that makes one change to itself when the test says so, then waits for its end.
class SteppedChild {
 public:
  explicit SteppedChild(bool (*make_change)()) {
    if (::pipe(done_) != 0 || ::pipe(go_) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(done_[0]);
      ::close(go_[1]);
      char byte = 1;
      (void)!::write(done_[1], &byte, 1);
      (void)!::read(go_[0], &byte, 1);
      if (!make_change()) ::_exit(1);
      (void)!::write(done_[1], &byte, 1);
      (void)!::read(go_[0], &byte, 1);
      ::_exit(0);
    }
    ::close(done_[1]);
    ::close(go_[0]);
    char byte = 0;
    if (::read(done_[0], &byte, 1) != 1) throw std::runtime_error("child did not start");
  }
  ~SteppedChild() {
    ::close(go_[1]);  // the child's last read ends
    ::close(done_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  SteppedChild(const SteppedChild&) = delete;
  SteppedChild& operator=(const SteppedChild&) = delete;

  pid_t pid() const { return pid_; }
  // Lets the child make its change; false when it could not.
  bool change() {
    char byte = 1;
    return ::write(go_[1], &byte, 1) == 1 && ::read(done_[0], &byte, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  int done_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

std::optional<ProcessEntry> poll_entry(pid_t pid) {
  const auto listed = list_processes();
  if (!listed) return std::nullopt;
  const ProcessEntry* entry = find_pid(listed.value(), pid);
  return entry == nullptr ? std::nullopt : std::optional<ProcessEntry>(*entry);
}

// Facts read through held files follow changes a process makes to itself between two polls.
struct HeldFactCase {
  const char* name;
  bool needs_root;
  bool (*change)();
  void (*check)(const ProcessEntry& before, const ProcessEntry& after);
};

const HeldFactCase kHeldFactCases[] = {
    {"open file count, counted afresh at every poll", false,
     [] {
       for (int i = 0; i < 16; ++i) {
         if (::open("/dev/null", O_RDONLY) < 0) return false;
       }
       return true;
     },
     [](const ProcessEntry& before, const ProcessEntry& after) {
       EXPECT_GE(before.open_file_count, 2u);
       EXPECT_EQ(after.open_file_count, before.open_file_count + 16);
     }},
    {"user, changed by setresuid", true,
     [] { return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0; },
     [](const ProcessEntry& before, const ProcessEntry& after) {
       EXPECT_EQ(before.uid, 0u);
       EXPECT_EQ(after.uid, 65534u);
     }},
};

TEST(HeldProcessFiles, AChangeIsSeenAtTheNextPoll) {
  for (const HeldFactCase& test : kHeldFactCases) {
    SCOPED_TRACE(test.name);
    if (test.needs_root && ::geteuid() != 0) continue;  // changing a child's user needs root
    SteppedChild child(test.change);
    const std::optional<ProcessEntry> before = poll_entry(child.pid());
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(child.change());
    const std::optional<ProcessEntry> after = poll_entry(child.pid());
    ASSERT_TRUE(after.has_value());
    test.check(*before, *after);
  }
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
