// The core's end of the message bridge: argument vectors, reply posting and the worker pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "bridge_abi.h"

namespace kestrune::bridge {

// Stops the process with `message`; used for broken contracts between the two libraries.
[[noreturn]] void fatal(std::string_view message);

// A finished reply: bytes allocated with std::malloc, owned by whoever holds it.
struct ReplyBuffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Posts one reply to `port`, handing the bytes over; drops them when the app has shut down, has
// no post function, or the port refuses them.
void post_reply(std::int64_t port, ReplyBuffer reply);

// A pool of workers taking jobs in submission order; a job that throws never ends its worker.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  [[nodiscard]] unsigned worker_count() const { return workers_; }

 private:
  struct Shared;
  Shared* shared_;
  unsigned workers_;
};

// The process-wide call handler: created at the first call and never torn down.
class Handler {
 public:
  explicit Handler(unsigned workers) : pool_(workers) {}
  void submit(std::function<void()> job) { pool_.submit(std::move(job)); }
  [[nodiscard]] unsigned worker_count() const { return pool_.worker_count(); }

 private:
  WorkerPool pool_;
};

// Returns the handler, creating it with one worker per online CPU at the first call. Stops the
// process when `generated_for_version` differs from the runtime's version.
Handler& handler(std::int32_t generated_for_version);

// The number of workers a new pool gets: the online CPUs, at least one.
unsigned default_worker_count();

// An argument vector created by the bridge, freed when this goes out of scope.
class OwnedByteVector {
 public:
  OwnedByteVector(std::uint8_t* data, std::int32_t length) : data_(data), length_(length) {}
  OwnedByteVector(const OwnedByteVector&) = delete;
  OwnedByteVector& operator=(const OwnedByteVector&) = delete;
  ~OwnedByteVector() { kestrune_bridge_free_byte_vector(data_, length_); }

  [[nodiscard]] const std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_;
  std::int32_t length_;
};

}  // namespace kestrune::bridge
