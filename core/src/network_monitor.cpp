/*
 * Runs the network-statistics tool as a child process and turns its output into frames for the
 * monitor. start_nettop stops any earlier child, creates a frame channel and two pipes, and spawns
 * the tool in its own process group. It then hands the read end of the tool's output to a detached
 * reader thread, which parses lines with feed_line and queues each finished frame. The monitor
 * keeps the receiving end, the child and the tool's stdin write end; stop_nettop drops them in
 * that order, ending with SIGTERM, then SIGKILL, then a reap.
 */
#include "network_monitor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clock.h"
#include "platform/darwin_api.h"
#include "platform/host.h"
#include "utf8.h"

extern char** environ;

namespace kestrune::core {
namespace {

constexpr std::size_t kReadBufferSize = 8192;
// After SIGTERM the child gets up to 20 polls × 50 ms, about one second, to exit before SIGKILL.
constexpr int kTermPolls = 20;
constexpr auto kTermPollPause = std::chrono::milliseconds(50);

// Resets the descriptor to -1, so a second call on the same variable does nothing.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::mutex& tool_path_mutex() {
  // Allocated and never freed, so it is never destroyed and stays usable while the process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::string& tool_path_override() {
  static auto* path = new std::string;
  return *path;
}

// The directory of the binary (executable or shared library) this code was linked into.
std::string directory_of_core_binary() {
  // Examples: "/opt/k/lib/libcore.so" gives "/opt/k/lib", "/core" gives "/", and a bare "core"
  // gives ".".
  const std::string binary = platform::core_binary_path();
  const auto slash = binary.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : binary.substr(0, slash);
}

// Creates a pipe whose ends are closed in every spawned program unless handed over explicitly.
Result<std::pair<int, int>, int> make_pipe() {
  int ends[2];
  if (const int error = platform::open_private_pipe(ends); error != 0) {
    // The error is the errno value, which callers turn into text with strerror.
    return Result<std::pair<int, int>, int>::err(error);
  }
  return Result<std::pair<int, int>, int>::ok({ends[0], ends[1]});
}

// Spawns the tool in a process group of its own with the given pipe ends as its standard input
// and output and the null device as its standard error; returns the pid or an error number.
Result<pid_t, int> spawn_tool(const std::string& path, const std::vector<std::string>& args,
                              int stdin_read, int stdout_write) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
    return Result<pid_t, int>::err(error);
  }
  if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return Result<pid_t, int>::err(error);
  }
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // The duplicated descriptors at 0 and 1 are what the child inherits; the original pipe ends stay
  // private to the parent.
  int error = ::posix_spawn_file_actions_adddup2(&actions, stdin_read, STDIN_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, stdout_write, STDOUT_FILENO);
  if (error == 0) {
    // Each step runs only while `error` is still 0, so the first failure skips the rest but still
    // reaches the destroy calls below.
    error = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // setpgid(0, 0) in the child; a clean signal state whatever the calling thread had.
  if (error == 0) {
    error = ::posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // A group id of 0 makes the child lead a new group whose id equals its pid; signal_group relies
  // on this when it signals -pid.
  if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes, 0);
  if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &empty);
  // Every signal is reset to its default action in the child, and the empty mask unblocks all of
  // them.
  if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &all);

  pid_t pid = -1;
  if (error == 0) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // argv[0] is the tool's path, and the array ends with the null pointer that posix_spawn
    // requires.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return Result<pid_t, int>::err(error);
  }
  return Result<pid_t, int>::ok(pid);
}

// Ends a start that failed after the child was spawned, so nothing is left running.
void abandon_child(ChildProcess& child) {
  child.signal(darwin::SIGKILL_);
  // The group is signalled as well, so anything the tool started also dies. The reap then collects
  // the child's exit status.
  child.signal_group(darwin::SIGKILL_);
  child.reap();
}

}  // namespace

// ---- frame channel --------------------------------------------------------------------------

FrameSender::~FrameSender() {
  // A moved-from sender has a null queue, so only the live end marks the channel closed.
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    queue_->sender_open = false;
  }
}

bool FrameSender::send(NettopFrame frame) {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->receiver_open) {
    return false;
  }
  queue_->frames.push_back(std::move(frame));
  return true;
}

FrameReceiver::~FrameReceiver() {
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_open = false;
  // Dropping queued frames frees them now; from here on send refuses new ones because
  // receiver_open is false.
  queue_->frames.clear();
}

std::optional<NettopFrame> FrameReceiver::try_receive() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->frames.empty()) {
    return std::nullopt;
  }
  NettopFrame frame = std::move(queue_->frames.front());
  queue_->frames.pop_front();
  return frame;
}

std::pair<FrameSender, std::unique_ptr<FrameReceiver>> make_frame_channel() {
  auto queue = std::make_shared<FrameQueue>();
  // Both ends share one queue, and it lives until the last of the two is destroyed.
  return {FrameSender(queue), std::make_unique<FrameReceiver>(queue)};
}

// ---- child process --------------------------------------------------------------------------

bool ChildProcess::has_exited() {
  if (pid_released_) {
    return true;
  }
  siginfo_t info{};
  int result;
  do {
    // WNOWAIT leaves the child waitable, so its pid and group id stay reserved. While the child is
    // running, WNOHANG returns 0 and leaves the zeroed si_pid at 0, which reads as not exited.
    result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Reaped by someone else: the pid may already name another process.
    pid_released_ = true;
    return true;
  }
  return info.si_pid == pid_;
}

void ChildProcess::signal(int darwin_signal) {
  if (!pid_released_) {
    darwin::kill(pid_, darwin_signal);
  }
}

void ChildProcess::signal_group(int darwin_signal) {
  if (!pid_released_) {
    darwin::kill(-pid_, darwin_signal);
  }
}

void ChildProcess::reap() {
  if (pid_released_) {
    return;
  }
  int status = 0;
  // The wait is retried only on EINTR; any other failure still marks the pid as released.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_released_ = true;
}

// ---- monitor --------------------------------------------------------------------------------

NetworkMonitor& network_monitor() {
  static auto* monitor = new NetworkMonitor;
  return *monitor;
}

std::mutex& network_monitor_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

void set_nettop_tool_path(std::string path) {
  std::lock_guard lock(tool_path_mutex());
  tool_path_override() = std::move(path);
}

std::string nettop_tool_path() {
  {
    std::lock_guard lock(tool_path_mutex());
    if (!tool_path_override().empty()) {
      return tool_path_override();
    }
  }
  // Computed on the first call that finds no override and cached from then on; a later override
  // still takes precedence.
  static const auto* beside_core = new std::string(directory_of_core_binary() + "/nettop");
  return *beside_core;
}

Result<Unit, std::string> start_nettop(NetworkMonitor& monitor, std::uint64_t secs) {
  using StartResult = Result<Unit, std::string>;
  stop_nettop(monitor);
  // Cleared so the new child's first frame is not compared with counters from the old one.
  monitor.counters.clear();
  monitor.rates.clear();
  auto [sender, receiver] = make_frame_channel();

  const std::string path = nettop_tool_path();
  const std::vector<std::string> args = {"-P", "-x", "-J", "bytes_in,bytes_out",
                                         "-L", "0",  "-s", std::to_string(secs)};
  auto input = make_pipe();
  if (!input) {
    return StartResult::err("failed to start nettop: " + std::string(std::strerror(input.error())));
  }
  auto output = make_pipe();
  if (!output) {
    ::close(input.value().first);
    ::close(input.value().second);
    return StartResult::err("failed to start nettop: " +
                            std::string(std::strerror(output.error())));
  }
  auto [stdin_read, stdin_write] = input.value();
  auto [stdout_read, stdout_write] = output.value();
  auto spawned = spawn_tool(path, args, stdin_read, stdout_write);
  // The child's ends now belong to the child alone.
  close_fd(stdin_read);
  close_fd(stdout_write);
  if (!spawned) {
    close_fd(stdin_write);
    close_fd(stdout_read);
    return StartResult::err("failed to start nettop: " +
                            std::string(std::strerror(spawned.error())));
  }
  // From here on, every failure path kills and reaps the child through abandon_child.
  auto child = std::make_unique<ChildProcess>(spawned.value());

  if (stdout_read < 0) {
    close_fd(stdin_write);
    abandon_child(*child);
    return StartResult::err("failed to capture nettop stdout");
  }
  if (stdin_write < 0) {
    close_fd(stdout_read);
    abandon_child(*child);
    return StartResult::err("failed to hold nettop stdin open");
  }

  try {
    // The detached thread owns stdout_read and the sender; it closes the descriptor itself when it
    // finishes.
    std::thread(nettop_reader, stdout_read, std::move(sender)).detach();
  } catch (const std::exception& error) {
    close_fd(stdout_read);
    close_fd(stdin_write);
    abandon_child(*child);
    return StartResult::err("failed to start nettop reader: " + std::string(error.what()));
  }

  // The monitor is filled only after every step has succeeded, so a failed start leaves it as
  // stop_nettop left it.
  monitor.receiver = std::move(receiver);
  monitor.child = std::move(child);
  monitor.stdin_fd = stdin_write;
  monitor.interval = secs;
  return StartResult::ok(Unit{});
}

void stop_nettop(NetworkMonitor& monitor) {
  // The receiver goes first, so the reader's later sends are refused while it drains the remaining
  // output.
  monitor.receiver.reset();
  close_fd(monitor.stdin_fd);
  if (monitor.child) {
    std::unique_ptr<ChildProcess> child = std::move(monitor.child);
    child->signal(darwin::SIGTERM_);
    child->signal_group(darwin::SIGTERM_);
    for (int poll = 0; poll < kTermPolls; ++poll) {
      if (child->has_exited()) {
        break;
      }
      std::this_thread::sleep_for(kTermPollPause);
    }
    // Sent only when the one-second grace period ran out.
    if (!child->has_exited()) {
      child->signal(darwin::SIGKILL_);
      child->signal_group(darwin::SIGKILL_);
      child->signal(darwin::SIGKILL_);
    }
    // Members of the group that outlived their leader; the unreaped leader keeps the group id ours.
    child->signal_group(darwin::SIGKILL_);
    child->reap();
  }
  // A cleared interval marks the sampler as stopped.
  monitor.interval.reset();
}

bool is_nettop_running(NetworkMonitor& monitor) {
  // has_exited does not reap, so a child that has ended still counts as present here until
  // stop_nettop.
  return monitor.child != nullptr && !monitor.child->has_exited();
}

void nettop_reader(int fd, FrameSender sender) {
  FrameParser parser;
  std::vector<char> buffer(kReadBufferSize);
  std::string pending;
  bool readable = true;
  bool at_end = false;
  while (readable) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      at_end = n == 0;
      break;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    // Complete lines are fed in order and the unfinished tail stays in `pending`; for example,
    // reading "a\nbc" feeds "a" and keeps "bc".
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      const std::string_view line(pending.data() + start, newline - start);
      if (!text::is_valid_utf8(line)) {
        // A line that is not valid UTF-8 ends all reading; the partial frame is still flushed
        // below.
        readable = false;
        break;
      }
      // Each line is stamped with the time it was read; feed_line prefers a header's sample time
      // where one is given.
      if (auto frame = feed_line(parser, line, unix_millis())) {
        sender.send(std::move(*frame));
      }
    }
    pending.erase(0, start);
  }
  // A last line without a line feed still counts.
  if (readable && at_end && !pending.empty() && text::is_valid_utf8(pending)) {
    if (auto frame = feed_line(parser, pending, unix_millis())) {
      sender.send(std::move(*frame));
    }
  }
  // Sends the frame still being read, since no header will follow to complete it.
  if (auto frame = flush_frame(parser)) {
    sender.send(std::move(*frame));
  }
  ::close(fd);
}

}  // namespace kestrune::core
