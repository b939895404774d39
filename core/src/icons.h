// Application icons converted to PNG files by a worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "icons_convert.h"
#include "process.h"

namespace kestrune::core {

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; empty when
// neither is known.
std::filesystem::path user_cache_home();

// Returns the icon cache directory used when none is configured: the user's cache folder joined
// with "Kestrune/process-icons" (empty when the user has none). The cache is per user: a shared
// folder could be created first by another user and point the files elsewhere.
std::filesystem::path default_icon_cache_dir();

// Settings of an icon service.
struct IconConfig {
  std::filesystem::path cache_dir = default_icon_cache_dir();
  std::chrono::milliseconds pause{4};
  std::uint32_t icon_size = 128;
};

// What the capturing thread and the icon worker share, guarded by IconShared::mutex.
struct IconState {
  std::vector<std::string> queue;  // pending bundle paths; the newest is taken first
  std::set<std::string> queued;
  std::map<std::string, std::string> ready;  // bundle path to file URL
  std::set<std::string> failed;
  bool shutdown = false;
};

// The state with its lock and the condition variable the worker waits on.
struct IconShared {
  std::mutex mutex;
  std::condition_variable wake;
  IconState state;
};

// Sizes of the service's queue and records, for diagnostics and tests.
struct IconStateCounts {
  std::size_t queued = 0;
  std::size_t ready = 0;
  std::size_t failed = 0;
};

// Converts bundle icons on its own thread and hands out file URIs of the converted ones.
class IconService {
 public:
  // Starts the service's worker; throws std::runtime_error("spawn icon worker") when the thread
  // cannot start.
  static std::unique_ptr<IconService> spawn(IconConfig config);

  IconService(const IconService&) = delete;
  IconService& operator=(const IconService&) = delete;
  ~IconService();

  // Fills icon_uri of the records whose bundle icon is ready and queues the missing ones.
  void request_icons(std::vector<ProcessEntry>& records);
  // Stops and joins the worker; safe to call more than once.
  void shutdown();

  // Returns how many bundles are queued, ready and failed right now.
  IconStateCounts counts() const;

 private:
  IconService() = default;

  std::shared_ptr<IconShared> shared_ = std::make_shared<IconShared>();
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex worker_mutex_;
  std::thread worker_;
};

// Converts queued bundles one at a time until the service shuts down.
void icon_worker_loop(IconConfig config, std::shared_ptr<IconShared> shared,
                      std::shared_ptr<std::atomic<bool>> running);

}  // namespace kestrune::core
