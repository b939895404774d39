#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kestrune::core::testing {

// Polls `done` every 5 ms until it holds or `limit` passes (a loaded machine may be slow to
// schedule a child); true when it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace kestrune::core::testing
