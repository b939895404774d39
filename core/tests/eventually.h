#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace kestrune::core::testing {

// The number of processes on the machine now (the pid-named entries of /proc).
inline std::size_t processes_now() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// How long a wait on live work may take: `base`, plus `per_process` for every process running now,
// as a capture's work (and a busy machine's load) grows with the processes it runs.
inline std::chrono::milliseconds live_deadline(
    std::chrono::milliseconds base = std::chrono::seconds(20),
    std::chrono::microseconds per_process = std::chrono::milliseconds(5)) {
  return base + std::chrono::duration_cast<std::chrono::milliseconds>(
                    per_process * static_cast<long>(processes_now()));
}

// Polls `done` every 5 ms until it holds or `limit` passes (a loaded machine may be slow to
// schedule a child); true when it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = live_deadline()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace kestrune::core::testing
