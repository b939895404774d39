// The app's end of the message bridge, without any toolkit: opens the core library, checks that
// both sides share one interface, hands argument buffers to the core's dispatcher and delivers
// each reply once through an executor the caller supplies.
//
// Buffer ownership:
// - An ArgumentBuffer lives in the core's allocator. `CoreLibrary::call` hands it to the core,
//   which owns and frees it from then on; a buffer dropped without a call is freed through the
//   core.
// - A reply's bytes are the core's; ReplyBytes holds them and releases them through the core's
//   release function when it is destroyed, on whatever thread that happens.
//
// Threads: `call` may be used from any thread. Replies are posted by the core's workers (or, for a
// call whose arguments did not decode, on the calling thread inside `call`); each one is handed to
// the executor in order of arrival, under a lock, so the executor should only queue the job (for
// example onto an event loop) and return.
//
// Lifetime: the library is never unloaded (its workers live until the process ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "bridge_abi.h"

namespace kestrune::bridge {

// A failure of the app's end of the bridge: the library cannot be opened, an export is missing,
// the interfaces differ, or the core cannot allocate a buffer.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reply message, released through the core when destroyed.
class ReplyBytes {
 public:
  ReplyBytes() = default;
  explicit ReplyBytes(KestruneReply reply) : reply_(reply) {}
  ReplyBytes(ReplyBytes&& other) noexcept;
  ReplyBytes& operator=(ReplyBytes&& other) noexcept;
  ReplyBytes(const ReplyBytes&) = delete;
  ReplyBytes& operator=(const ReplyBytes&) = delete;
  ~ReplyBytes();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {reply_.data, reply_.length}; }
  [[nodiscard]] std::size_t size() const { return reply_.length; }
  // The action byte (0 success, 1 error, 2 stream closed, 3 failure); -1 for an empty message.
  [[nodiscard]] int action() const { return reply_.length == 0 ? -1 : reply_.data[0]; }

 private:
  KestruneReply reply_{nullptr, 0, nullptr};
};

// Runs a delivery job where the caller wants replies handled; see the threads note above.
using Executor = std::function<void(std::function<void()> job)>;

// Receives the reply of one call.
using ReplyHandler = std::function<void(ReplyBytes reply)>;

class CoreLibrary;

// An argument buffer in the core's allocator that grows through the core as bytes are appended.
class ArgumentBuffer {
 public:
  ArgumentBuffer(ArgumentBuffer&& other) noexcept;
  ArgumentBuffer& operator=(ArgumentBuffer&& other) noexcept;
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;
  ~ArgumentBuffer();

  void append(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::int32_t filled() const { return filled_; }
  [[nodiscard]] std::int32_t capacity() const { return capacity_; }

 private:
  friend class CoreLibrary;
  ArgumentBuffer(KestruneResizeByteVectorFn resize, KestruneFreeByteVectorFn release,
                 std::uint8_t* data, std::int32_t capacity);
  std::uint8_t* take();

  KestruneResizeByteVectorFn resize_ = nullptr;
  KestruneFreeByteVectorFn free_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::int32_t capacity_ = 0;
  std::int32_t filled_ = 0;
};

// The opened core library with its exports bound.
class CoreLibrary {
 public:
  // Opens the library at `path`, looks up its exports, compares its content hash with
  // `expected_hash` and connects the core to the app's messaging. Throws BridgeError.
  static std::shared_ptr<CoreLibrary> open(const std::string& path, std::int32_t expected_hash,
                                           Executor executor);

  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  [[nodiscard]] std::int32_t content_hash() const { return content_hash_; }

  // A new zero-filled argument buffer of at least `capacity` bytes.
  [[nodiscard]] ArgumentBuffer new_arguments(std::size_t capacity = 64) const;

  // Calls function `function_id` with the buffer's bytes; `on_reply` runs exactly once, through
  // the executor, unless the app shut down first.
  void call(std::int32_t function_id, ArgumentBuffer arguments, ReplyHandler on_reply);
  // The same with bytes that are first copied into a new argument buffer.
  void call(std::int32_t function_id, std::span<const std::uint8_t> arguments,
            ReplyHandler on_reply);

  // Runs the shutdown callbacks the core registered: from then on its replies are dropped.
  void shutdown();

  // Looks up an export by name; null when the library has none of that name.
  [[nodiscard]] void* symbol(const char* name) const;

 private:
  friend class ArgumentBuffer;
  CoreLibrary() = default;
  void* bind(const char* name) const;

  void* handle_ = nullptr;
  std::string path_;
  std::int32_t content_hash_ = 0;
  std::shared_ptr<Executor> executor_;
  KestruneNewByteVectorFn new_vector_ = nullptr;
  KestruneResizeByteVectorFn resize_vector_ = nullptr;
  KestruneFreeByteVectorFn free_vector_ = nullptr;
  KestruneDispatchPrimaryFn dispatch_ = nullptr;
};

}  // namespace kestrune::bridge
