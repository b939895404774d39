// A child process for the inspection tests: it sets itself up, reports a text back, and waits
// until the test ends it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrune::core::testing {

// Closes every descriptor above the standard three but `keep_a` and `keep_b`: a forked child
// starts with only what its setup opens, whatever the test process holds open (a fork without exec
// keeps even close-on-exec descriptors).
inline void close_inherited_descriptors(int keep_a, int keep_b) {
  const int low = std::min(keep_a, keep_b);
  const int high = std::max(keep_a, keep_b);
  auto close_range = [](int first, int last) {
    if (first <= last) ::syscall(SYS_close_range, first, last, 0);
  };
  close_range(3, low - 1);
  close_range(low + 1, high - 1);
  close_range(high + 1, INT_MAX);
}

// Moves `fd` to the lowest free descriptor number if that is lower; returns the number it has.
inline int move_down(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD, 3);
  if (moved < 0) return fd;
  if (moved > fd) {
    ::close(moved);
    return fd;
  }
  ::close(fd);
  return moved;
}

class TestChild {
 public:
  // Forks; the child runs `setup`, sends its result to the parent and blocks until killed or
  // until the parent goes away. The constructor returns once the child is ready.
  // With `close_all_fds`, the child closes every descriptor once it has reported and then waits
  // for its end.
  explicit TestChild(const std::function<std::string()>& setup, bool close_all_fds = false) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      close_inherited_descriptors(ready[1], hold[0]);
      ready[1] = move_down(ready[1]);
      hold[0] = move_down(hold[0]);
      // A thread started and joined first lets a sanitizer runtime start its helper thread now,
      // so the count below holds it.
      std::thread([] {}).join();
      const std::uint32_t runtime_threads = own_thread_count();
      const std::string text = setup();
      const auto length = static_cast<std::uint32_t>(text.size());
      write_all(ready[1], &runtime_threads, sizeof runtime_threads);
      write_all(ready[1], &length, sizeof length);
      write_all(ready[1], text.data(), text.size());
      ::close(ready[1]);
      if (close_all_fds) {
        for (int fd = 0; fd < 1024; ++fd) ::close(fd);
        for (;;) ::pause();
      }
      char byte;
      while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::uint32_t length = 0;
    if (!read_all(ready[0], &runtime_threads_, sizeof runtime_threads_) ||
        !read_all(ready[0], &length, sizeof length)) {
      ::close(ready[0]);
      end();
      throw std::runtime_error("child failed to start");
    }
    result_.resize(length);
    read_all(ready[0], result_.data(), length);
    // The end of the pipe: the child has closed its write end, so its descriptors are settled.
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
  }

  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;
  ~TestChild() { end(); }

  pid_t pid() const { return pid_; }
  // What the child's setup returned.
  const std::string& result() const { return result_; }
  // The threads the child had before its setup ran: its main thread, and one more where a
  // sanitizer's runtime keeps a thread of its own in every process.
  std::uint32_t runtime_threads() const { return runtime_threads_; }

  // Kills and reaps the child; its pid no longer names a process afterwards.
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (hold_ >= 0) {
      ::close(hold_);
      hold_ = -1;
    }
  }

  static void write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // The number of threads of the calling process.
  static std::uint32_t own_thread_count() {
    std::uint32_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
      }
      ::closedir(dir);
    }
    return count;
  }

  static bool read_all(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::uint32_t runtime_threads_ = 0;
  std::string result_;
};

// Runs `body` in a forked child and returns what it wrote; the child's exit is awaited.
inline std::string run_in_child(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = body();
    TestChild::write_all(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace kestrune::core::testing
