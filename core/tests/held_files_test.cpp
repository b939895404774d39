// The per-process files the process-table read keeps open between polls: they follow the processes
// they were opened for, never leak into programs the core starts, and stay within a budget under
// the open-file limit.
#include "platform/linux/held_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "introspection/files.h"
#include "introspection_child.h"
#include "platform/linux/process_listing.h"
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

// Reads the given pids through the held files, as a process-table read does for every pid; the
// records read.
std::vector<darwin::linux_impl::StatRecord> read_held(const std::vector<int>& pids) {
  const auto root = darwin::linux_impl::root_handle();
  std::vector<darwin::linux_impl::StatRecord> records(pids.size());
  records.resize(darwin::linux_impl::read_table_stats(*root, pids, records.data()));
  return records;
}

// Reading only the test's own children keeps every case within the budget, however many
// processes the machine runs (a table read gives the budget to the lowest pids first).
TEST(HeldProcessFiles, FollowTheirProcessAndAreCloseOnExec) {
  auto child = std::make_unique<testing::TestChild>([] { return std::string(); });
  const pid_t pid = child->pid();
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  const std::string fd_dir_path = "/proc/" + std::to_string(pid) + "/fd";

  ASSERT_EQ(read_held({pid}).size(), 1u);
  std::vector<std::string> held_paths{stat_path};
  if (darwin::linux_impl::root_handle()->fd_dir_size_counts) held_paths.push_back(fd_dir_path);
  for (const std::string& path : held_paths) {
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

  EXPECT_TRUE(read_held({pid}).empty());
  EXPECT_TRUE(descriptors_naming(stat_path).empty()) << "files of an ended process are closed";
  EXPECT_TRUE(descriptors_naming(fd_dir_path).empty()) << "files of an ended process are closed";

  // Through the whole table as well: a process that ended is not listed.
  const auto listed = list_processes();
  ASSERT_TRUE(listed);
  EXPECT_EQ(find_pid(listed.value(), pid), nullptr);
}

// Runs `scenario` in the first process of a pid namespace of its own, with a fresh procfs mounted
// at /proc in a mount namespace of its own, so that no other work on the machine starts a process
// where it looks. Gives the scenario's failure text (empty when it held), or nothing with `why`
// set when no such namespace can be made here. A scenario that waits on purpose says for how long
// in `scenario_time`.
std::optional<std::string> run_in_private_pid_namespace(
    std::string (*scenario)(), std::string& why,
    std::chrono::milliseconds scenario_time = std::chrono::milliseconds(0)) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t outer = ::fork();
  if (outer < 0) throw std::runtime_error("fork failed");
  if (outer == 0) {
    ::close(report[0]);
    const auto say = [&](char kind, const std::string& text) {
      const std::string message = kind + text;
      (void)!::write(report[1], message.data(), message.size());
    };
    // Without root, a user namespace of its own gives the rights the other two need.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 &&
        ::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
      say('S', std::string("no pid namespace of its own: ") + std::strerror(errno));
      ::_exit(0);
    }
    const pid_t first = ::fork();
    if (first == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        say('S', std::string("no procfs of its own: ") + std::strerror(errno));
        ::_exit(0);
      }
      darwin::linux_impl::release_held_files();
      darwin::linux_impl::set_procfs_root("/proc");
      say('R', scenario());
      ::_exit(0);
    }
    int status = 0;
    if (first > 0) ::waitpid(first, &status, 0);
    ::_exit(first > 0 && WIFEXITED(status) ? 0 : 1);
  }
  ::close(report[1]);
  std::string message;
  const auto deadline = std::chrono::steady_clock::now() + scenario_time + testing::live_deadline();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{report[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      message = "Rthe scenario gave no answer before its deadline";
      ::kill(outer, SIGKILL);  // its namespace's first process ends with it
      break;
    }
    char buffer[512];
    const ssize_t got = ::read(report[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(outer, &status, 0);
  if (message.empty()) return "the namespace's first process ended without an answer";
  if (message.front() == 'S') {
    why = message.substr(1);
    return std::nullopt;
  }
  return message.substr(1);
}

bool listed_pid(pid_t pid) {
  const auto listed = list_processes();
  return listed && find_pid(listed.value(), pid) != nullptr;
}

// While no process or thread starts, a table read takes the pids of the last listing in place of
// listing the root again. A process that ended since is still left out, and stays out of the
// reads after it; one started since is listed at the next read.
std::string starts_and_ends_between_reads() {
  std::uint64_t last_pid = 0;
  if (!darwin::linux_impl::read_last_pid(*darwin::linux_impl::root_handle(), last_pid)) {
    return "the namespace's procfs does not tell the last pid";
  }
  if (!list_processes()) return "the first listing failed";
  auto child = std::make_unique<testing::TestChild>([] { return std::string(); });
  const pid_t pid = child->pid();
  if (!listed_pid(pid)) return "a process started since the last read is not listed";
  child.reset();  // kills and reaps the child, which starts no process
  const std::uint64_t listings = darwin::linux_impl::root_listings_made();
  if (listed_pid(pid)) return "an ended process is listed";
  if (darwin::linux_impl::root_listings_made() != listings) {
    return "a read listed the root again though no process or thread started";
  }
  if (listed_pid(pid)) return "an ended process came back";
  return "";
}

// Any other work on the machine may start a process between two reads, so the case runs where
// nothing else does.
TEST(HeldProcessFiles, AReadWithoutANewListingSeesEveryStartAndEnd) {
  std::string why;
  const auto failure = run_in_private_pid_namespace(&starts_and_ends_between_reads, why);
  if (!failure) GTEST_SKIP() << "this case needs a pid space where nothing else starts: " << why;
  EXPECT_EQ(*failure, "");
}

// Which pids a table read looks at again, from the last pids handed out at the two reads before
// it, for a kept listing of 500 pids (4 in the small case).
TEST(ProcessListing, LooksAtThePidsHandedOutSinceTheReadBeforeTheLast) {
  using Kind = darwin::linux_impl::ListingUpdate::Kind;
  struct Case {
    const char* name;
    darwin::linux_impl::HandedOutPids before;
    std::uint64_t now;
    std::size_t listed;
    Kind kind;
    std::uint64_t from;
    std::uint64_t to;
  };
  const Case cases[] = {
      {"nothing handed out at either read", {100, 100}, 100, 500, Kind::keep, 0, 0},
      {"handed out since the last read", {100, 100}, 103, 500, Kind::probe, 100, 103},
      // A fork may hand out its pid before its process can be found: the last read may have
      // missed it.
      {"handed out just before the last read alone", {100, 103}, 103, 500, Kind::probe, 100, 103},
      {"handed out before and since the last read", {100, 103}, 110, 500, Kind::probe, 100, 110},
      {"as many as half the listing", {100, 100}, 350, 500, Kind::probe, 100, 350},
      {"more than half the listing", {100, 100}, 351, 500, Kind::list, 0, 0},
      {"a small listing looks at up to 64 pids", {100, 100}, 164, 4, Kind::probe, 100, 164},
      {"more than 64 pids of a small listing", {100, 100}, 165, 4, Kind::list, 0, 0},
      {"wrapped since the last read", {30000, 32000}, 400, 500, Kind::list, 0, 0},
      // The pids between the last read and the wrap are not in (100, 101].
      {"set back to between the two reads", {100, 103}, 101, 500, Kind::list, 0, 0},
      {"set back to the read before the last", {100, 103}, 100, 500, Kind::list, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto update = darwin::linux_impl::plan_listing_update(c.before, c.now, c.listed);
    EXPECT_EQ(update.kind, c.kind);
    if (c.kind == Kind::probe) {
      EXPECT_EQ(update.from, c.from);
      EXPECT_EQ(update.to, c.to);
    }
  }
}

// A child forked without threads (each of its pids is one the test knows of), killed and reaped
// by end() or at the end of its scope.
class PlainChild {
 public:
  PlainChild() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
  }
  ~PlainChild() { end(); }
  PlainChild(const PlainChild&) = delete;
  PlainChild& operator=(const PlainChild&) = delete;

  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The pids a whole table read lists.
std::set<pid_t> table_pids() {
  std::set<pid_t> pids;
  const auto listed = list_processes();
  if (listed) {
    for (const ProcessEntry& entry : listed.value()) pids.insert(entry.key.pid);
  }
  return pids;
}

// Processes and threads started between two reads are told apart by looking at their pids alone:
// the new process is listed, the new thread is not (though /proc answers for its id too), and the
// root is not listed again.
std::string new_pids_are_looked_at_without_a_listing() {
  if (!list_processes()) return "the first listing failed";
  const std::uint64_t listings = darwin::linux_impl::root_listings_made();
  const std::uint64_t probed = darwin::linux_impl::pids_probed();
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return "pipe failed";
  std::thread thread([&] {
    const auto tid = static_cast<pid_t>(::gettid());
    (void)!::write(ready[1], &tid, sizeof tid);
    char byte;
    (void)!::read(release[0], &byte, 1);
  });
  pid_t tid = 0;
  (void)!::read(ready[0], &tid, sizeof tid);
  PlainChild child;
  const std::set<pid_t> listed = table_pids();
  char byte = 1;
  (void)!::write(release[1], &byte, 1);
  thread.join();
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  if (listed.count(child.pid()) == 0) return "a process started since the last read is not listed";
  if (listed.count(tid) != 0) return "a thread is listed as a process";
  if (listed.count(::getpid()) == 0) return "a process listed before is left out";
  if (darwin::linux_impl::root_listings_made() != listings) return "the root was listed again";
  if (darwin::linux_impl::pids_probed() == probed) return "no pid was looked at";
  child.end();
  if (table_pids().count(child.pid()) != 0) return "an ended process is listed";
  return "";
}

// A namespace's last pid that was set back (as it wraps at its largest pid) no longer bounds the
// pids handed out since the last read: a process started before it was set back is listed too.
std::string a_last_pid_set_back_lists_the_root() {
  const int last_pid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (last_pid < 0) return std::string("skip: ns_last_pid cannot be set: ") + std::strerror(errno);
  std::uint64_t start = 0;
  if (!darwin::linux_impl::read_last_pid(*darwin::linux_impl::root_handle(), start)) {
    ::close(last_pid);
    return "the namespace's procfs does not tell the last pid";
  }
  if (!list_processes()) return "the first listing failed";
  auto first = std::make_unique<PlainChild>();
  PlainChild second;
  if (table_pids().count(second.pid()) == 0)
    return "a process started since the last read is missing";
  // After that read: one more process, then the last pid goes back below it and the next
  // process takes the first one's pid.
  PlainChild third;
  first->end();
  const std::string back = std::to_string(start);
  const bool set =
      ::pwrite(last_pid, back.data(), back.size(), 0) == static_cast<ssize_t>(back.size());
  const int error = errno;
  ::close(last_pid);
  if (!set) return std::string("skip: ns_last_pid cannot be set: ") + std::strerror(error);
  PlainChild fourth;
  if (fourth.pid() >= third.pid()) return "the last pid did not go back";
  const std::set<pid_t> listed = table_pids();
  if (listed.count(third.pid()) == 0)
    return "a process started before the last pid went back is missing";
  if (listed.count(fourth.pid()) == 0)
    return "a process started after the last pid went back is missing";
  return "";
}

// Sets the namespace's last pid handed out; an empty text, or why it cannot be set.
std::string set_last_pid(std::uint64_t pid) {
  const int file = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (file < 0) return std::string("ns_last_pid cannot be set: ") + std::strerror(errno);
  const std::string text = std::to_string(pid);
  const bool set = ::pwrite(file, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(file);
  return set ? std::string() : std::string("ns_last_pid cannot be set: ") + std::strerror(error);
}

// A forked child that starts a thread when the test asks and tells the thread's id; killed and
// reaped at the end of its scope.
class ChildStartingAThread {
 public:
  ChildStartingAThread() {
    if (::pipe(ask_) != 0 || ::pipe(tell_) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      char byte = 0;
      if (::read(ask_[0], &byte, 1) != 1) ::_exit(1);
      std::thread([this] {
        const auto tid = static_cast<pid_t>(::gettid());
        (void)!::write(tell_[1], &tid, sizeof tid);
        for (;;) ::pause();
      }).detach();
      for (;;) ::pause();
    }
  }
  ~ChildStartingAThread() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    for (const int fd : {ask_[0], ask_[1], tell_[0], tell_[1]}) ::close(fd);
  }
  ChildStartingAThread(const ChildStartingAThread&) = delete;
  ChildStartingAThread& operator=(const ChildStartingAThread&) = delete;

  pid_t pid() const { return pid_; }
  // Starts the thread; its id, or 0 when the child did not answer.
  pid_t start_thread() {
    char byte = 1;
    pid_t tid = 0;
    if (::write(ask_[1], &byte, 1) != 1 || ::read(tell_[0], &tid, sizeof tid) != sizeof tid) {
      return 0;
    }
    return tid;
  }

 private:
  pid_t pid_ = -1;
  int ask_[2] = {-1, -1};
  int tell_[2] = {-1, -1};
};

// A listed process ends, and a thread of another process takes its pid before the next read (the
// last pid set back to just below it, then forward again to where it was, as checkpoint/restore
// may do): /proc answers for the thread's id as for a process, but no row is shown for it.
std::string a_thread_taking_a_listed_pid_is_no_process() {
  if (!list_processes()) return "the first listing failed";
  auto ended = std::make_unique<PlainChild>();
  ChildStartingAThread other;
  // Two reads, so both last pids the kept listing remembers lie past the pid the thread takes.
  table_pids();
  if (table_pids().count(ended->pid()) == 0) return "a process started since is missing";
  std::uint64_t last_pid = 0;
  if (!darwin::linux_impl::read_last_pid(*darwin::linux_impl::root_handle(), last_pid)) {
    return "the namespace's procfs does not tell the last pid";
  }
  const pid_t taken = ended->pid();
  ended->end();
  if (const std::string failed = set_last_pid(static_cast<std::uint64_t>(taken) - 1);
      !failed.empty()) {
    return "skip: " + failed;
  }
  const pid_t tid = other.start_thread();
  if (tid != taken) return "the thread did not take the ended process's pid";
  if (const std::string failed = set_last_pid(last_pid); !failed.empty()) return failed;
  const std::uint64_t listings = darwin::linux_impl::root_listings_made();
  for (int read = 0; read < 2; ++read) {
    const std::set<pid_t> listed = table_pids();
    if (listed.count(tid) != 0) return "a thread is listed as a process";
    if (listed.count(other.pid()) == 0) return "the thread's process is missing";
  }
  if (darwin::linux_impl::root_listings_made() != listings) {
    return "the root was listed again, so the kept listing was not read";
  }
  return "";
}

// The same, with an open-file limit that leaves the held files no room: every process is read
// through files opened for that read alone.
std::string a_thread_taking_a_listed_pid_is_no_process_without_held_files() {
  // The first read raises the soft limit once; the limit lowered after it is left alone.
  if (!list_processes()) return "the first listing failed";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "the open-file limit cannot be read";
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "the open-file limit cannot be lowered";
  const std::string failure = a_thread_taking_a_listed_pid_is_no_process();
  if (darwin::linux_impl::held_files_budget() != 0) return "files were held";
  return failure;
}

TEST(ProcessListing, NewProcessesAreFoundAmongThePidsHandedOut) {
  const struct {
    const char* name;
    std::string (*scenario)();
  } cases[] = {
      {"a process and a thread started", &new_pids_are_looked_at_without_a_listing},
      {"the last pid set back", &a_last_pid_set_back_lists_the_root},
      {"a thread taking a listed pid", &a_thread_taking_a_listed_pid_is_no_process},
      {"a thread taking a listed pid, no files held",
       &a_thread_taking_a_listed_pid_is_no_process_without_held_files},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto failure = run_in_private_pid_namespace(c.scenario, why);
    if (!failure) GTEST_SKIP() << "these cases need a pid space where nothing else starts: " << why;
    if (failure->starts_with("skip: ")) {
      skipped += std::string(c.name) + ": " + failure->substr(6) + "; ";
      continue;
    }
    EXPECT_EQ(*failure, "");
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other cases ran; " << skipped;
}

// Takes every free descriptor under a soft open-file limit lowered to just above the highest one
// open, and gives them and the limit back at the end of its scope.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    int highest = 2;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    for (int fd; ok_ && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      taken_.push_back(fd);
  }
  ~NoFreeDescriptor() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
  std::vector<int> taken_;
};

// A read that cannot look at a pid handed out since the last one (no descriptor is left for the
// pidfd) cannot tell whether a process holds it: it lists the root, which finds the process
// started since (the held files it gives back make room for the listing).
std::string a_pid_that_cannot_be_looked_at_lists_the_root() {
  if (!list_processes()) return "the first listing failed";
  PlainChild child;
  const std::uint64_t listings = darwin::linux_impl::root_listings_made();
  std::set<pid_t> listed;
  {
    const NoFreeDescriptor full;
    if (!full.ok()) return "the open-file limit cannot be lowered";
    if (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) return "a descriptor is still free";
    listed = table_pids();
  }
  if (listed.count(child.pid()) == 0) return "a process started since the last read is missing";
  if (listed.count(::getpid()) == 0) return "a process listed before is missing";
  if (darwin::linux_impl::root_listings_made() == listings) return "the root was not listed";
  return "";
}

TEST(ProcessListing, APidThatCannotBeLookedAtListsTheRoot) {
  std::string why;
  const auto failure =
      run_in_private_pid_namespace(&a_pid_that_cannot_be_looked_at_lists_the_root, why);
  if (!failure) GTEST_SKIP() << "this case needs a pid space where nothing else starts: " << why;
  EXPECT_EQ(*failure, "");
}

// How long a kept listing may stand in for listing the root.
constexpr std::chrono::seconds kFullListingEvery{10};

// A process given a pid below the last one handed out (as checkpoint/restore gives a process the
// pid it had) is not among the pids a read looks at; the root is listed in full at least every ten
// seconds, and the process is found then.
std::string a_process_under_an_old_pid_is_found_by_the_next_full_listing() {
  if (!list_processes()) return "the first listing failed";
  const auto listed_at = std::chrono::steady_clock::now();
  auto ended = std::make_unique<PlainChild>();
  PlainChild last;
  if (table_pids().count(last.pid()) == 0) return "a process started since is missing";
  const pid_t old_pid = ended->pid();
  ended->end();
  // Two reads: the ended process leaves the kept listing, and both last pids it remembers are
  // the last child's.
  table_pids();
  if (table_pids().count(old_pid) != 0) return "an ended process is listed";
  if (const std::string failed = set_last_pid(static_cast<std::uint64_t>(old_pid) - 1);
      !failed.empty()) {
    return "skip: " + failed;
  }
  PlainChild restored;
  if (const std::string failed = set_last_pid(static_cast<std::uint64_t>(last.pid()));
      !failed.empty()) {
    return failed;
  }
  if (restored.pid() != old_pid) return "the process did not get the old pid";
  // Reads of the three processes here take far less than the slack, even on a loaded machine.
  const auto deadline = listed_at + kFullListingEvery + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (table_pids().count(restored.pid()) != 0) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "a process under an old pid was not listed within ten seconds of the last full listing";
}

TEST(ProcessListing, TheRootIsListedInFullAtLeastEveryTenSeconds) {
  std::string why;
  const auto failure = run_in_private_pid_namespace(
      &a_process_under_an_old_pid_is_found_by_the_next_full_listing, why,
      std::chrono::duration_cast<std::chrono::milliseconds>(kFullListingEvery +
                                                            std::chrono::seconds(5)));
  if (!failure) GTEST_SKIP() << "this case needs a pid space where nothing else starts: " << why;
  if (failure->starts_with("skip: ")) GTEST_SKIP() << failure->substr(6);
  EXPECT_EQ(*failure, "");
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

// The facts of one process that held files give, as one poll saw them.
struct PolledFacts {
  std::optional<std::uint32_t> open_files;
  std::optional<std::uint32_t> uid;
};

// The facts of `pid` read through its held files alone, and through a whole process-table read
// (where a machine with many processes may leave it past the budget).
std::vector<std::pair<const char*, std::optional<PolledFacts>>> poll_facts(pid_t pid) {
  std::vector<std::pair<const char*, std::optional<PolledFacts>>> polls;
  const std::vector<darwin::linux_impl::StatRecord> held = read_held({pid});
  std::optional<PolledFacts> from_held;
  if (held.size() == 1) {
    from_held.emplace();
    if (held[0].has_open_files) from_held->open_files = held[0].open_files;
    if (held[0].has_credentials) from_held->uid = held[0].uids[1];
    EXPECT_EQ(held[0].has_open_files, darwin::linux_impl::root_handle()->fd_dir_size_counts);
  }
  polls.emplace_back("held files", from_held);
  const auto listed = list_processes();
  const ProcessEntry* entry = listed ? find_pid(listed.value(), pid) : nullptr;
  polls.emplace_back("process table", entry == nullptr ? std::nullopt
                                                       : std::optional<PolledFacts>(PolledFacts{
                                                             entry->open_file_count, entry->uid}));
  return polls;
}

// Facts read through held files follow changes a process makes to itself between two polls.
struct HeldFactCase {
  const char* name;
  bool needs_root;
  bool (*change)();
  void (*check)(const PolledFacts& before, const PolledFacts& after);
};

const HeldFactCase kHeldFactCases[] = {
    {"open file count, counted afresh at every poll", false,
     [] {
       for (int i = 0; i < 16; ++i) {
         if (::open("/dev/null", O_RDONLY) < 0) return false;
       }
       return true;
     },
     [](const PolledFacts& before, const PolledFacts& after) {
       if (!before.open_files || !after.open_files) return;  // not counted by a held file here
       EXPECT_GE(*before.open_files, 2u);
       EXPECT_EQ(*after.open_files, *before.open_files + 16);
     }},
    {"user, changed by setresuid", true,
     [] { return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0; },
     [](const PolledFacts& before, const PolledFacts& after) {
       if (!before.uid || !after.uid) return;  // no pidfd info query on this kernel
       EXPECT_EQ(*before.uid, 0u);
       EXPECT_EQ(*after.uid, 65534u);
     }},
};

TEST(HeldProcessFiles, AChangeIsSeenAtTheNextPoll) {
  std::string needed_root;
  for (const HeldFactCase& test : kHeldFactCases) {
    SCOPED_TRACE(test.name);
    if (test.needs_root && ::geteuid() != 0) {
      needed_root += std::string(needed_root.empty() ? "" : ", ") + test.name;
      continue;
    }
    SteppedChild child(test.change);
    const auto before = poll_facts(child.pid());
    ASSERT_TRUE(child.change());
    const auto after = poll_facts(child.pid());
    for (std::size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(before[i].first);
      ASSERT_TRUE(before[i].second.has_value());
      ASSERT_TRUE(after[i].second.has_value());
      test.check(*before[i].second, *after[i].second);
    }
  }
  if (!needed_root.empty()) {
    GTEST_SKIP() << "the other cases ran; changing a child's user needs root: " << needed_root;
  }
}

// Lowers the soft open-file limit for one test and puts it back however the test ends.
class LoweredFileLimit {
 public:
  explicit LoweredFileLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit low = saved_;
    low.rlim_cur = std::min(saved_.rlim_max, soft);
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~LoweredFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredFileLimit(const LoweredFileLimit&) = delete;
  LoweredFileLimit& operator=(const LoweredFileLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The reserve the budget keeps under a soft limit of this size or less.
constexpr rlim_t kReserved = 1024;

TEST(HeldProcessFiles, ALowOpenFileLimitShrinksTheBudgetAndLeavesRoomForInspections) {
  // The first read raises the soft limit once; a limit lowered afterwards is left alone. What
  // the first read held is given back by the next read under the lower limit, before anything
  // else needs a descriptor.
  ASSERT_TRUE(list_processes());
  const LoweredFileLimit limit(1100);
  ASSERT_TRUE(limit.ok());
  ASSERT_TRUE(list_processes());
  EXPECT_LE(darwin::linux_impl::held_files_in_use(), 1100u - kReserved);

  testing::TestChild child([] {
    for (int i = 0; i < 8; ++i) ::open("/dev/null", O_RDONLY);
    return std::string();
  });
  const auto listed = list_processes();
  const std::size_t in_use = darwin::linux_impl::held_files_in_use();
  const std::size_t budget = darwin::linux_impl::held_files_budget();
  const auto [files, status] = list_open_files(child.pid());

  ASSERT_TRUE(listed);
  EXPECT_NE(find_pid(listed.value(), child.pid()), nullptr) << "processes past the budget are read";
  EXPECT_LE(in_use, budget);
  EXPECT_LE(budget, 1100u - kReserved);
  EXPECT_TRUE(status.is_complete()) << status.message;
  EXPECT_GE(files.size(), 8u);
}

// What this process holds for `pid`: its stat file, a pidfd and its fd directory.
struct HeldForPid {
  int stat_files = 0;
  int pidfds = 0;
  int fd_dirs = 0;
};

HeldForPid held_for(pid_t pid) {
  HeldForPid held;
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  const std::string fd_dir_path = "/proc/" + std::to_string(pid) + "/fd";
  const std::string pid_line = "Pid:\t" + std::to_string(pid) + "\n";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target == stat_path) ++held.stat_files;
    if (target == fd_dir_path) ++held.fd_dirs;
    if (target == "anon_inode:[pidfd]") {
      std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
      const std::string text((std::istreambuf_iterator<char>(info)), {});
      if (text.find(pid_line) != std::string::npos) ++held.pidfds;
    }
  }
  return held;
}

// Under a budget too small for every file of every process, each listed process keeps its stat
// file first, the pidfds take what is left, then the fd directories; every process is read
// whole whichever of its files are held.
TEST(HeldProcessFiles, ASmallBudgetGoesToStatFilesFirstThenPidfdsThenFdDirectories) {
  constexpr int kChildren = 12;
  std::vector<std::unique_ptr<testing::TestChild>> children;
  std::vector<int> pids;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<testing::TestChild>([] { return std::string(); }));
    pids.push_back(children.back()->pid());
  }
  std::sort(pids.begin(), pids.end());
  ASSERT_TRUE(list_processes());  // the first read's raise of the soft limit is behind us
  const bool counts_by_fd_dir = darwin::linux_impl::root_handle()->fd_dir_size_counts;

  struct Case {
    const char* name;
    std::size_t budget;
  };
  const Case cases[] = {
      {"room for every file", 3 * kChildren},
      {"room for stat files and pidfds", 2 * kChildren},
      {"room for stat files and half the pidfds", kChildren + kChildren / 2},
      {"room for half the stat files", kChildren / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    darwin::linux_impl::release_held_files();
    const LoweredFileLimit limit(kReserved + c.budget);
    ASSERT_TRUE(limit.ok());
    const std::vector<darwin::linux_impl::StatRecord> records = read_held(pids);
    ASSERT_EQ(darwin::linux_impl::held_files_budget(), c.budget);
    EXPECT_LE(darwin::linux_impl::held_files_in_use(), c.budget);

    ASSERT_EQ(records.size(), pids.size()) << "every process is read";
    const bool pidfd_info = records.front().has_credentials;
    HeldForPid total;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      EXPECT_EQ(records[i].pid, pids[i]);
      EXPECT_EQ(records[i].has_credentials, pidfd_info) << "a pidfd is had for every read";
      if (pidfd_info) {
        EXPECT_EQ(records[i].uids[1], ::geteuid());
      }
      const HeldForPid held = held_for(pids[i]);
      EXPECT_LE(held.stat_files, 1);
      EXPECT_LE(held.pidfds, held.stat_files) << "no pidfd before every stat file";
      EXPECT_LE(held.fd_dirs, held.pidfds + (pidfd_info ? 0 : 1));
      EXPECT_EQ(records[i].has_open_files, held.fd_dirs == 1);
      total.stat_files += held.stat_files;
      total.pidfds += held.pidfds;
      total.fd_dirs += held.fd_dirs;
    }
    const auto share = [&](std::size_t taken) {
      return static_cast<int>(
          std::min<std::size_t>(kChildren, c.budget > taken ? c.budget - taken : 0));
    };
    EXPECT_EQ(total.stat_files, share(0));
    EXPECT_EQ(total.pidfds, pidfd_info ? share(kChildren) : 0);
    EXPECT_EQ(total.fd_dirs, counts_by_fd_dir ? share(pidfd_info ? 2 * kChildren : kChildren) : 0);
  }
  darwin::linux_impl::release_held_files();
}

}  // namespace
}  // namespace kestrune::core
