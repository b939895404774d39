// Names, paths and command lines of live processes as the enumeration reports them, against
// children the test starts: they follow an exec, name a deleted executable by its path, give a
// program run from a memory file no path, and give kernel threads their whole names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "process.h"
#include "statics.h"

extern char** environ;

namespace kestrune::core {
namespace {

using testing::eventually;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads a small text file; empty when it cannot be read.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string comm_of(pid_t pid) {
  std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// True once the process's new argument block is in place: an exec sets the command name first.
bool exec_finished(pid_t pid) {
  return !read_text("/proc/" + std::to_string(pid) + "/cmdline").empty();
}

// The entry of `pid` in one enumeration.
std::optional<ProcessEntry> listed(pid_t pid) {
  const auto entries = list_processes();
  if (!entries) return std::nullopt;
  for (const ProcessEntry& entry : entries.value()) {
    if (entry.pid() == pid) return entry;
  }
  return std::nullopt;
}

// A child process, killed and reaped when the test ends.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Starts `argv` with its standard input read from a pipe; `stdin_write` gets the pipe's other end.
pid_t spawn(const std::vector<std::string>& args, int* stdin_write = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  if (stdin_write != nullptr) {
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_write != nullptr) {
    ::close(pipe_ends[0]);
    *stdin_write = pipe_ends[1];
  }
  return rc == 0 ? pid : -1;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrune-names-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The target of a process's executable link; empty when it cannot be read.
std::string exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Whether the argument block of `pid` holds exactly `args`.
bool arguments_are(pid_t pid, const std::vector<std::string>& args) {
  std::string expected;
  for (const std::string& arg : args) expected += arg + '\0';
  return read_text("/proc/" + std::to_string(pid) + "/cmdline") == expected;
}

// The state letter of a process's stat line, '?' when it cannot be read.
char state_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST(ProcessNames, FollowWhatTheProcessRunsNow) {
  const fs::path sleep_binary = fs::canonical("/bin/sleep");
  const fs::path shell = fs::canonical("/bin/sh");
  // The write ends of the children's input pipes: a shell that reads again after its exec waits
  // on its pipe until the test ends.
  std::vector<int> inputs;
  // Starts a shell running `script` that waits for a line first, lets the enumeration read its
  // facts, then sends the line; false when the shell cannot start.
  const auto start_then_go = [&](std::optional<Child>& child, const std::string& script) {
    int go = -1;
    child.emplace(spawn({"/bin/sh", "-c", script}, &go));
    if (child->pid() < 0) return false;
    inputs.push_back(go);
    EXPECT_TRUE(eventually([&] {
      const auto entry = listed(child->pid());
      return entry && entry->command_line == "/bin/sh -c " + script;
    }));
    const auto before = listed(child->pid());
    EXPECT_TRUE(before && before->executable_path == shell.string() && before->name == "sh")
        << (before ? before->executable_path + " " + before->name : "not listed");
    EXPECT_EQ(::write(go, "\n", 1), 1);
    return true;
  };
  struct Case {
    const char* name;
    // Starts the child and brings it to the state under test; the reason when the machine cannot.
    std::function<std::optional<std::string>(std::optional<Child>&, TempFolder&)> start;
    // The facts one enumeration must report for it.
    std::function<void(const ProcessEntry&, pid_t, const TempFolder&)> check;
  };
  const Case cases[] = {
      {"exec to another program",
       [&](std::optional<Child>& child, TempFolder&) -> std::optional<std::string> {
         int go = -1;
         child.emplace(spawn({"/bin/bash", "-c", "read -r _; exec /bin/sleep 100001"}, &go));
         if (child->pid() < 0) return "cannot start bash";
         // The facts are read first while it is still bash, then it execs.
         EXPECT_TRUE(eventually([&] {
           const auto entry = listed(child->pid());
           return entry && entry->command_line == "/bin/bash -c read -r _; exec /bin/sleep 100001";
         }));
         const auto before = listed(child->pid());
         EXPECT_TRUE(before && before->name == "bash") << (before ? before->name : "not listed");
         EXPECT_EQ(::write(go, "\n", 1), 1);
         ::close(go);
         EXPECT_TRUE(eventually(
             [&] { return comm_of(child->pid()) == "sleep" && exec_finished(child->pid()); }));
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder&) {
         EXPECT_EQ(entry.name, "sleep");
         EXPECT_EQ(entry.executable_path, sleep_binary.string());
         EXPECT_EQ(entry.command_line, "/bin/sleep 100001");
       }},
      // Another program under the same command name: only the program's identity changes.
      {"exec to another program named like the first",
       [&](std::optional<Child>& child, TempFolder& temp) -> std::optional<std::string> {
         const fs::path disguise = fs::canonical(temp.path()) / "sh";
         fs::copy_file(fs::canonical("/bin/bash"), disguise);
         const std::string script =
             "read -r _; exec " + disguise.string() + " -c 'read -r _; exit 0' disguised";
         if (!start_then_go(child, script)) return "cannot start sh";
         EXPECT_TRUE(eventually([&] {
           return exe_of(child->pid()) == disguise.string() &&
                  arguments_are(child->pid(),
                                {disguise.string(), "-c", "read -r _; exit 0", "disguised"});
         }));
         EXPECT_EQ(comm_of(child->pid()), "sh");
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder& temp) {
         const fs::path disguise = fs::canonical(temp.path()) / "sh";
         EXPECT_EQ(entry.name, "sh");
         EXPECT_EQ(entry.executable_path, disguise.string());
         EXPECT_EQ(entry.command_line, disguise.string() + " -c read -r _; exit 0 disguised");
       }},
      // The same program again with new arguments.
      {"exec of the same program with another command line",
       [&](std::optional<Child>& child, TempFolder&) -> std::optional<std::string> {
         if (!start_then_go(child, "read -r _; exec /bin/sh -c 'read -r _; exit 0' renamed")) {
           return "cannot start sh";
         }
         EXPECT_TRUE(eventually([&] {
           return arguments_are(child->pid(), {"/bin/sh", "-c", "read -r _; exit 0", "renamed"});
         }));
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder&) {
         EXPECT_EQ(entry.name, "sh");
         EXPECT_EQ(entry.executable_path, shell.string());
         EXPECT_EQ(entry.command_line, "/bin/sh -c read -r _; exit 0 renamed");
       }},
      // An exited process that its parent has not collected runs nothing: it keeps the facts of
      // the program it ran.
      {"zombie",
       [&](std::optional<Child>& child, TempFolder&) -> std::optional<std::string> {
         if (!start_then_go(child, "read -r _; exit 0")) return "cannot start sh";
         EXPECT_TRUE(eventually([&] { return state_of(child->pid()) == 'Z'; }));
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder&) {
         EXPECT_EQ(entry.state, ProcessState::Zombie);
         EXPECT_EQ(entry.name, "sh");
         EXPECT_EQ(entry.executable_path, shell.string());
         EXPECT_EQ(entry.command_line, "/bin/sh -c read -r _; exit 0");
       }},
      {"deleted executable",
       [&](std::optional<Child>& child, TempFolder& temp) -> std::optional<std::string> {
         const fs::path copy = temp.path() / "copied-sleep";
         fs::copy_file(sleep_binary, copy);
         child.emplace(spawn({copy.string(), "100002"}));
         if (child->pid() < 0) return "cannot start the copy";
         EXPECT_TRUE(eventually([&] {
           return comm_of(child->pid()) == "copied-sleep" && exec_finished(child->pid());
         }));
         fs::remove(copy);
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder& temp) {
         EXPECT_EQ(entry.executable_path, (fs::canonical(temp.path()) / "copied-sleep").string());
         EXPECT_EQ(entry.name, "copied-sleep");
         EXPECT_EQ(entry.command_line, (temp.path() / "copied-sleep").string() + " 100002");
       }},
      {"deleted executable that another link keeps",
       [&](std::optional<Child>& child, TempFolder& temp) -> std::optional<std::string> {
         const fs::path copy = temp.path() / "linked-sleep";
         fs::copy_file(sleep_binary, copy);
         fs::create_hard_link(copy, temp.path() / "other-link");
         child.emplace(spawn({copy.string(), "100004"}));
         if (child->pid() < 0) return "cannot start the copy";
         EXPECT_TRUE(eventually([&] {
           return comm_of(child->pid()) == "linked-sleep" && exec_finished(child->pid());
         }));
         fs::remove(copy);
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder& temp) {
         // The kernel marks the removed name although the file lives on under the other link.
         EXPECT_EQ(entry.executable_path, (fs::canonical(temp.path()) / "linked-sleep").string());
         EXPECT_EQ(entry.name, "linked-sleep");
       }},
      {"executable whose name ends in the mark",
       [&](std::optional<Child>& child, TempFolder& temp) -> std::optional<std::string> {
         const fs::path copy = temp.path() / "sleep (deleted)";
         fs::copy_file(sleep_binary, copy);
         child.emplace(spawn({copy.string(), "100005"}));
         if (child->pid() < 0) return "cannot start the copy";
         EXPECT_TRUE(eventually([&] { return exec_finished(child->pid()); }));
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t, const TempFolder& temp) {
         EXPECT_EQ(entry.executable_path,
                   (fs::canonical(temp.path()) / "sleep (deleted)").string());
       }},
      {"executable in a memory file",
       [&](std::optional<Child>& child, TempFolder&) -> std::optional<std::string> {
         const int memory = ::memfd_create("sealed-test", 0);
         if (memory < 0) return "memfd_create is not allowed here";
         const std::string bytes = read_text(sleep_binary);
         if (::write(memory, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
           ::close(memory);
           return "cannot fill the memory file";
         }
         int ready[2];
         if (::pipe2(ready, O_CLOEXEC) != 0) return "no pipe";
         const pid_t pid = ::fork();
         if (pid == 0) {
           char arg0[] = "memory-sleeper";
           char arg1[] = "100003";
           char* argv[] = {arg0, arg1, nullptr};
           ::fexecve(memory, argv, environ);
           const char failed = 'x';
           (void)!::write(ready[1], &failed, 1);
           ::_exit(127);
         }
         ::close(memory);
         ::close(ready[1]);
         char failed = 0;
         // The pipe closes on a successful exec; a byte means it failed.
         const ssize_t got = ::read(ready[0], &failed, 1);
         ::close(ready[0]);
         child.emplace(pid);
         if (pid < 0 || got != 0) return "running a program from a memory file is not allowed here";
         return std::nullopt;
       },
       [&](const ProcessEntry& entry, pid_t pid, const TempFolder&) {
         EXPECT_EQ(entry.executable_path, "");
         EXPECT_EQ(entry.name, comm_of(pid));
         EXPECT_EQ(entry.name.find("(deleted)"), std::string::npos);
         EXPECT_EQ(entry.command_line, "memory-sleeper 100003");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    std::optional<Child> child;
    if (const auto reason = c.start(child, temp)) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << *reason << "\n";
      continue;
    }
    ASSERT_TRUE(child && child->pid() > 0);
    const auto entry = listed(child->pid());
    ASSERT_TRUE(entry) << "not listed";
    c.check(*entry, child->pid(), temp);
  }
  for (const int input : inputs) ::close(input);
}

// The flags field of a stat line (the ninth field, after the name in parentheses).
std::optional<unsigned long> stat_flags(const std::string& stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 6 && fields >> field; ++i) {
  }
  unsigned long flags = 0;
  if (!(fields >> flags)) return std::nullopt;
  return flags;
}

// Kernel threads are listed by the whole name the kernel gives (up to the 32 bytes a process
// record holds, a longer one cut and marked with "…"), not the first 15 bytes of it.
TEST(ProcessNames, KernelThreadsKeepTheirWholeNames) {
  constexpr unsigned long kKernelThread = 0x00200000;
  std::vector<std::pair<pid_t, std::string>> long_names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto flags = stat_flags(read_text(entry.path() / "stat"));
    if (!flags || (*flags & kKernelThread) == 0) continue;
    const pid_t pid = std::stoi(name);
    const std::string comm = comm_of(pid);
    // Worker threads rename themselves as they take up work; their names are no fixed target.
    if (comm.size() > 15 && comm.rfind("kworker/", 0) != 0) long_names.emplace_back(pid, comm);
  }
  if (long_names.empty()) GTEST_SKIP() << "no kernel thread here has a name over 15 bytes";
  const auto entries = list_processes();
  ASSERT_TRUE(entries);
  int compared = 0;
  for (const auto& [pid, comm] : long_names) {
    for (const ProcessEntry& entry : entries.value()) {
      if (entry.pid() != pid) continue;
      SCOPED_TRACE(comm);
      EXPECT_EQ(entry.name, comm.size() <= 32 ? comm : comm.substr(0, 29) + "\u2026");
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// A process that changes its user keeps its identity; the user name follows.
TEST(ProcessNames, UserNameFollowsAChangeOfUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change to another user";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) == 1 && ::setresuid(65534, 65534, 65534) == 0) {
      for (;;) ::pause();
    }
    ::_exit(1);
  }
  Child child(pid);
  ::close(go[0]);
  ASSERT_TRUE(eventually([&] {
    const auto entry = listed(pid);
    return entry && entry->uid == 0;
  }));
  EXPECT_EQ(listed(pid)->user, "root");
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  ASSERT_TRUE(eventually([&] {
    const auto entry = listed(pid);
    return entry && entry->uid == 65534;
  }));
  const auto entry = listed(pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user, user_name(65534));
}

}  // namespace
}  // namespace kestrune::core
