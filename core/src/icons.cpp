/*
 * Runs a background thread that turns application bundle icons into cached PNG files and records
 * their file URLs. IconService::spawn starts icon_worker_loop with copies of the service's
 * shared_ptrs, so the shared state and the running flag stay alive as long as the worker does.
 * request_icons, on the caller's thread, copies ready URLs into records and queues each unknown
 * bundle once. The worker takes the newest queued bundle, converts it without holding the lock,
 * then files it under ready or failed. shutdown sets the flag under the mutex, wakes the worker
 * and joins it.
 */
#include "icons.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kestrune::core {
namespace {

// The worker's thread name; Linux keeps the first 15 bytes of it.
constexpr char kWorkerName[] = "sapwend-icon-worker";

void name_current_thread() {
  // The buffer is zeroed and filled one byte short of full, so the name is cut to 15 bytes and
  // always ends in a NUL.
  char name[16] = {};
  std::char_traits<char>::copy(name, kWorkerName, sizeof name - 1);
  pthread_setname_np(pthread_self(), name);
}

// Takes the newest queued bundle, waiting for one; empty when the service shuts down.
std::optional<std::string> next_request(IconShared& shared) {
  std::unique_lock lock(shared.mutex);
  // The predicate is rechecked after every wakeup, so neither a spurious wakeup nor a notify sent
  // before the wait began is missed.
  shared.wake.wait(lock, [&] { return shared.state.shutdown || !shared.state.queue.empty(); });
  // Shutdown wins over pending work: bundles still in the queue are dropped unconverted.
  if (shared.state.shutdown) return std::nullopt;
  std::string path = std::move(shared.state.queue.back());
  shared.state.queue.pop_back();
  // Removing the path from the set keeps queue and queued in step, one queue entry per queued
  // bundle.
  shared.state.queued.erase(path);
  return path;
}

}  // namespace

std::filesystem::path user_cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Only absolute values count; a relative or empty XDG_CACHE_HOME or HOME falls through to the
  // next source.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache";
  std::vector<char> scratch(16384);
  passwd record{};
  passwd* found = nullptr;
  // The password database is the last source: getpwuid_r writes the record's strings into the 16
  // KiB scratch buffer, and a missing entry or a relative home directory gives an empty path.
  if (::getpwuid_r(::geteuid(), &record, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".cache";
  }
  return {};
}

std::filesystem::path default_icon_cache_dir() {
  const std::filesystem::path home = user_cache_home();
  if (home.empty()) return {};
  return home / "Kestrune/process-icons";
}

void icon_worker_loop(IconConfig config, std::shared_ptr<IconShared> shared,
                      std::shared_ptr<std::atomic<bool>> running) {
  name_current_thread();
  std::error_code ec;
  // prepare_private_directory refuses relative paths, so a relative cache folder is first resolved
  // against the current directory; if that fails it stays relative and usable ends up false.
  if (config.cache_dir.is_relative()) {
    const std::filesystem::path absolute = std::filesystem::absolute(config.cache_dir, ec);
    if (!ec) config.cache_dir = absolute;
  }
  const std::filesystem::path dir = config.cache_dir / "v1";
  // Without a folder of this user's own nothing is converted: every request fails.
  const bool usable = prepare_private_directory(config.cache_dir) && prepare_private_directory(dir);

  while (running->load(std::memory_order_acquire)) {
    const std::optional<std::string> path = next_request(*shared);
    if (!path) break;

    std::optional<std::string> url;
    try {
      if (usable) {
        // Conversion runs without the lock, so request_icons and counts are not held up by file
        // work.
        auto converted = cached_icon_uri(*path, dir, config.icon_size);
        if (converted) url = std::move(converted).value();
      }
    } catch (...) {
      // A conversion that throws (out of memory, a file-system error) counts as a failed one.
    }

    std::unique_lock lock(shared->mutex);
    if (url) {
      // emplace keeps any entry already recorded for the path rather than replacing it.
      shared->state.ready.emplace(*path, std::move(*url));
    } else {
      shared->state.failed.insert(*path);
    }
    // The pause between conversions ends early when the service shuts down.
    if (config.pause > std::chrono::milliseconds::zero()) {
      // wait_for releases the lock while it waits; with the default configuration conversions are
      // spaced 4 ms apart.
      shared->wake.wait_for(lock, config.pause, [&] { return shared->state.shutdown; });
    }
  }
}

std::unique_ptr<IconService> IconService::spawn(IconConfig config) {
  std::unique_ptr<IconService> service(new IconService());
  try {
    // The worker receives its own copies of both shared_ptrs; a thread that cannot start raises
    // std::system_error, rethrown as the documented runtime_error.
    service->worker_ =
        std::thread(icon_worker_loop, std::move(config), service->shared_, service->running_);
  } catch (const std::system_error&) {
    throw std::runtime_error("spawn icon worker");
  }
  return service;
}

IconService::~IconService() {
  shutdown();
}

void IconService::request_icons(std::vector<ProcessEntry>& records) {
  bool queued_any = false;
  {
    std::lock_guard lock(shared_->mutex);
    IconState& state = shared_->state;
    for (ProcessEntry& record : records) {
      const std::string& bundle = record.app_bundle_path;
      if (bundle.empty()) continue;
      if (const auto found = state.ready.find(bundle); found != state.ready.end()) {
        record.icon_uri = found->second;
      } else if (!state.failed.contains(bundle) && !state.queued.contains(bundle)) {
        state.queued.insert(bundle);
        state.queue.push_back(bundle);
        queued_any = true;
      }
    }
  }
  // The notify comes after the lock is released, so the woken worker does not immediately block on
  // the mutex.
  if (queued_any) shared_->wake.notify_one();
}

void IconService::shutdown() {
  {
    std::lock_guard lock(shared_->mutex);
    // Setting the flag under the mutex means the worker either sees it before it waits or is
    // already waiting and gets the notify below.
    shared_->state.shutdown = true;
  }
  running_->store(false, std::memory_order_release);
  shared_->wake.notify_all();

  // worker_mutex_ makes concurrent or repeated calls join one at a time; after the first join the
  // thread is no longer joinable and later calls simply return.
  std::lock_guard lock(worker_mutex_);
  if (worker_.joinable()) worker_.join();
}

IconStateCounts IconService::counts() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->state.queued.size(), shared_->state.ready.size(), shared_->state.failed.size()};
}

}  // namespace kestrune::core
