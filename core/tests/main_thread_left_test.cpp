// A process whose main thread ended (pthread_exit) while other threads run on: the main thread's
// procfs files read as those of a zombie, but the process lives, and is listed and inspected with
// the facts of its live threads. A process whose threads all ended stays a zombie.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "eventually.h"
#include "introspection/inspect.h"
#include "introspection/socket_parse.h"
#include "introspection_child.h"
#include "process.h"

namespace kestrune::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeldBytes = 128u << 20;
constexpr int kFirstFile = 40;
constexpr int kFiles = 12;
constexpr int kSocketFd = kFirstFile + kFiles;

// Ends the process when a setup step fails.
void check(bool ok) {
  if (!ok) ::_exit(3);
}

// The run-state letter of a process's main thread, from its stat line; '?' when it is gone.
char main_thread_state(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t close = line.rfind(") ");
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A forked child whose main thread leaves once its two workers run: one spins on the CPU, the
// other holds 128 MB of written memory, `path` open at descriptors 40 to 51 and a TCP socket
// listening on 127.0.0.1 at descriptor 52. Killed and reaped at the end of its scope.
class ChildWithoutItsMainThread {
 public:
  explicit ChildWithoutItsMainThread(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      testing::close_inherited_descriptors(ready[1], ready[1]);
      report_ = ready[1];
      path_ = path.c_str();
      // Each thread ends with the test's thread that forked the child, should the test die.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      pthread_t worker;
      check(::pthread_create(&worker, nullptr, &spin, nullptr) == 0);
      check(::pthread_create(&worker, nullptr, &hold, nullptr) == 0);
      // The thread's own exit, as pthread_exit ends in: pthread_exit itself would unwind through
      // the test framework's frames, whose handler of every exception stops the unwinding.
      ::syscall(SYS_exit, 0);
    }
    ::close(ready[1]);
    std::uint16_t port = 0;
    const bool reported = testing::TestChild::read_all(ready[0], &port, sizeof port);
    // The end of the pipe: the worker has closed its end, so the child's descriptors are settled.
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (!reported) {
      end();
      throw std::runtime_error("child failed to start");
    }
    port_ = port;
  }
  ~ChildWithoutItsMainThread() { end(); }
  ChildWithoutItsMainThread(const ChildWithoutItsMainThread&) = delete;
  ChildWithoutItsMainThread& operator=(const ChildWithoutItsMainThread&) = delete;

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  static void* spin(void*) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::atomic<std::uint64_t> turns{0};
    for (;;) turns.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }

  static void* hold(void*) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    void* memory =
        ::mmap(nullptr, kHeldBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    check(memory != MAP_FAILED);
    std::memset(memory, 0x5a, kHeldBytes);
    for (int fd = kFirstFile; fd < kSocketFd; ++fd) {
      const int opened = ::open(path_, O_RDONLY);
      check(opened >= 0 && ::dup2(opened, fd) == fd);
      ::close(opened);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(listener >= 0 &&
          ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener, 4) == 0 && ::dup2(listener, kSocketFd) == kSocketFd);
    ::close(listener);
    socklen_t length = sizeof address;
    check(::getsockname(kSocketFd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const std::uint16_t port = ntohs(address.sin_port);
    testing::TestChild::write_all(report_, &port, sizeof port);
    ::close(report_);
    for (;;) ::pause();
    return memory;
  }

  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  static inline int report_ = -1;
  static inline const char* path_ = nullptr;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& entries, pid_t pid) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const ProcessEntry& e) { return e.key.pid == pid; });
  return it == entries.end() ? nullptr : &*it;
}

// This process's command line as the listing joins it (a forked child has the same).
std::string own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

TEST(ProcessWhoseMainThreadLeft, IsListedAndInspectedWithTheFactsOfItsLiveThreads) {
  const std::string path =
      fs::temp_directory_path() / ("kestrune-main-left-" + std::to_string(::getpid()));
  std::ofstream(path) << "held";
  ChildWithoutItsMainThread child(path);
  ASSERT_TRUE(testing::eventually([&] { return main_thread_state(child.pid()) == 'Z'; }))
      << "the child's main thread did not leave";

  // Its first listing comes after the main thread left: every fact is read through a live thread.
  const auto listed = list_processes();
  ASSERT_TRUE(listed) << listed.error().display();
  const ProcessEntry* entry = find_pid(listed.value(), child.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->state, ProcessState::Zombie);
  EXPECT_NE(entry->state, ProcessState::Unknown);
  EXPECT_GE(entry->rss_bytes, kHeldBytes);
  EXPECT_EQ(entry->tree_rss_bytes, entry->rss_bytes);
  EXPECT_GE(entry->virtual_memory_bytes, kHeldBytes);
  // The standard descriptors it was given, the twelve files and the socket.
  std::uint32_t standard = 0;
  for (int fd = 0; fd <= 2; ++fd) standard += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  EXPECT_EQ(entry->open_file_count, standard + kFiles + 1u);
  EXPECT_GE(entry->thread_count, 3u);
  EXPECT_GT(entry->cpu_time_nanos, 0u);
  EXPECT_EQ(entry->executable_path, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(entry->command_line, own_command_line());

  const ProcessInspection inspection = inspect_process(child.pid(), entry->start_time_unix_ms());
  fs::remove(path);
  ASSERT_TRUE(inspection.files.available()) << inspection.files.reason;
  const std::string listener =
      "tcp/4 \u00B7 127.0.0.1:" + std::to_string(child.port()) + " \u2192 0.0.0.0:0 \u00B7 listen";
  for (int fd = kFirstFile; fd <= kSocketFd; ++fd) {
    SCOPED_TRACE(fd);
    const auto& files = inspection.files.value;
    const auto it =
        std::find_if(files.begin(), files.end(), [&](const auto& e) { return e.fd == fd; });
    ASSERT_NE(it, files.end());
    EXPECT_EQ(it->fd_type, fd == kSocketFd ? "socket" : "vnode");
    EXPECT_EQ(it->description, fd == kSocketFd ? listener : path);
  }
  ASSERT_TRUE(inspection.sockets.available()) << inspection.sockets.reason;
  ASSERT_EQ(inspection.sockets.value.size(), 1u);
  EXPECT_EQ(socket_description(inspection.sockets.value.front()), listener);
  ASSERT_TRUE(inspection.threads.available()) << inspection.threads.reason;
  EXPECT_GE(inspection.threads.value.threads.size(), 3u);
  ASSERT_TRUE(inspection.security.available()) << inspection.security.reason;
  EXPECT_TRUE(inspection.security.value.inspected);
}

TEST(ProcessWhoseMainThreadLeft, AProcessWhoseThreadsAllEndedStaysAZombie) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::thread([] {}).join();
    ::_exit(0);
  }
  const bool ended = testing::eventually([&] { return main_thread_state(pid) == 'Z'; });
  const auto listed = list_processes();
  const ProcessInspection inspection = inspect_process(pid, 0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(listed) << listed.error().display();
  const ProcessEntry* entry = find_pid(listed.value(), pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, ProcessState::Zombie);
  EXPECT_EQ(entry->rss_bytes, 0u);
  EXPECT_EQ(entry->open_file_count, 0u);
  EXPECT_EQ(inspection.security.state, SectionState::NotFound);
  EXPECT_EQ(inspection.security.reason, "process terminated");
}

}  // namespace
}  // namespace kestrune::core
