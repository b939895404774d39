/*
 * Implements the core's end of the bridge. The exported C functions allocate argument vectors with
 * calloc, realloc and free, compare runtime versions, and store the app's post function and the
 * shutdown flag in process-wide atomics. `post_reply` reads those atomics to hand a malloc'd reply
 * to the app, or frees it when it cannot be delivered. A fixed set of detached workers takes jobs
 * from one shared queue in submission order, and `handler` creates the single pool on first use
 * after checking the endpoint's generated version.
 */
#include "bridge_core.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune::bridge {
namespace {

// Null until the app stores its post function. Replies posted before that are dropped with a
// warning.
std::atomic<KestrunePostFn> g_post{nullptr};
// Set by the app's shutdown callback and never cleared. From then on every reply is freed without
// a warning.
std::atomic<bool> g_shut_down{false};

// The release function handed over with each reply. Replies come from malloc, so the length is not
// needed.
void release_reply(std::uint8_t* data, std::uintptr_t /*length*/) {
  std::free(data);
}

void warn(std::string_view text) {
  std::fprintf(stderr, "kestrune_core: %.*s\n", static_cast<int>(text.size()), text.data());
}

void on_app_shutdown() {
  g_shut_down.store(true);
}

}  // namespace

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void post_reply(std::int64_t port, ReplyBuffer reply) {
  KestrunePostFn post = g_post.load();
  if (g_shut_down.load()) {
    release_reply(reply.data, reply.size);
    return;
  }
  if (post == nullptr) {
    warn("reply dropped: no post function registered (port " + std::to_string(port) + ")");
    release_reply(reply.data, reply.size);
    return;
  }
  KestruneReply message{reply.data, reply.size, &release_reply};
  // A result of 0 means the app did not take the message, so ownership stays here and the bytes
  // are freed.
  if (post(port, message) == 0) {
    warn("reply dropped: port " + std::to_string(port) + " does not accept messages");
    release_reply(reply.data, reply.size);
  }
}

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
};

// A request for 0 workers still gets one, so the pool always has a thread to run submitted jobs.
WorkerPool::WorkerPool(unsigned workers)
    : shared_(new Shared), workers_(workers == 0 ? 1 : workers) {
  // The queue and the workers live until the process ends, so exiting never waits for a job.
  for (unsigned i = 0; i < workers_; ++i) {
    std::thread([shared = shared_] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(shared->mutex);
          // The predicate absorbs spurious wakeups, so a worker leaves the wait only when there is
          // a job to take.
          shared->ready.wait(lock, [&] { return !shared->jobs.empty(); });
          job = std::move(shared->jobs.front());
          shared->jobs.pop_front();
        }
        // The job runs with the lock released, so other workers keep taking jobs meanwhile.
        try {
          job();
        } catch (const std::exception& error) {
          warn(std::string("job failed: ") + error.what());
        } catch (...) {
          warn("job failed");
        }
      }
    }).detach();
  }
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  // Wakes one worker per submitted job, after the lock is released.
  shared_->ready.notify_one();
}

unsigned default_worker_count() {
  // sysconf returns -1 on error. Both that and 0 fall back to one worker.
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1u : static_cast<unsigned>(online);
}

// The version check runs on every call, before the pool is first created, so a mismatched endpoint
// stops the process before it uses the pool.
Handler& handler(std::int32_t generated_for_version) {
  if (generated_for_version != KESTRUNE_BRIDGE_RUNTIME_VERSION) {
    fatal("bridge runtime version mismatch: the endpoint was generated for version " +
          std::to_string(generated_for_version) + ", the runtime is version " +
          std::to_string(KESTRUNE_BRIDGE_RUNTIME_VERSION) +
          "; keep the code generator's and the runtime's versions the same");
  }
  // Never destroyed: workers may still run while the process exits.
  static Handler* instance = new Handler(default_worker_count());
  return *instance;
}

}  // namespace kestrune::bridge

using kestrune::bridge::g_post;
using kestrune::bridge::on_app_shutdown;

extern "C" {

KESTRUNE_EXPORT uint8_t* kestrune_bridge_new_byte_vector(int32_t length) {
  if (length < 0) {
    return nullptr;
  }
  // A length of 0 still allocates one byte, so an empty vector gets a non-null pointer unless
  // memory runs out.
  return static_cast<uint8_t*>(std::calloc(length == 0 ? 1 : static_cast<std::size_t>(length), 1));
}

KESTRUNE_EXPORT uint8_t* kestrune_bridge_resize_byte_vector(uint8_t* data, int32_t old_length,
                                                            int32_t new_length) {
  if (new_length < 0 || old_length < 0) {
    return nullptr;
  }
  auto* grown = static_cast<uint8_t*>(
      std::realloc(data, new_length == 0 ? 1 : static_cast<std::size_t>(new_length)));
  // Only the added tail is zeroed: growing from 10 to 16 bytes clears bytes 10 to 15, and
  // shrinking clears nothing. A failed realloc returns null and leaves the old block in place.
  if (grown != nullptr && new_length > old_length) {
    std::memset(grown + old_length, 0, static_cast<std::size_t>(new_length - old_length));
  }
  return grown;
}

KESTRUNE_EXPORT void kestrune_bridge_free_byte_vector(uint8_t* data, int32_t /*length*/) {
  std::free(data);
}

KESTRUNE_EXPORT void kestrune_bridge_release_u8_reply(uint8_t* data, uintptr_t /*length*/) {
  std::free(data);
}

KESTRUNE_EXPORT int32_t kestrune_bridge_init_messaging(int32_t runtime_version) {
  // Returns 0 only for an exact version match and -1 for any other value.
  return runtime_version == KESTRUNE_BRIDGE_RUNTIME_VERSION ? 0 : -1;
}

KESTRUNE_EXPORT void kestrune_bridge_store_post_function(KestrunePostFn post) {
  g_post.store(post);
}

KESTRUNE_EXPORT void kestrune_bridge_register_shutdown_callback(
    KestruneAddShutdownFn add_shutdown) {
  // A null registrar is ignored, and the core then never learns of shutdown.
  if (add_shutdown != nullptr) {
    add_shutdown(&on_app_shutdown);
  }
}

}  // extern "C"
