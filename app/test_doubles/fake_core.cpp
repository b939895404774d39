// A stand-in for kestrune_core that answers every call with bytes the test chose, for the reply
// cases a live core never produces (malformed texts, unknown tags, foreign actions). It exports the
// bridge runtime's entry points and the dispatcher the app looks up, plus a few controls.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge_abi.h"
#include "wire/content_hash.h"

namespace {

// Everything the exported calls share, guarded by mutex. calls keeps every dispatched call in
// arrival order and is never cleared here.
struct State {
  std::mutex mutex;
  std::int32_t contentHash = kestrune::wire::kContentHash;
  // Replies with a single zero byte until a test sets another reply.
  std::vector<std::uint8_t> reply{0};
  int replyDelayMs = 0;
  std::int32_t lastFunctionId = -1;
  std::vector<std::uint8_t> lastArguments;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> calls;
  // Set by the bridge runtime. While it is null, dispatched calls are still recorded but get no
  // reply.
  KestrunePostFn post = nullptr;
};

State& state() {
  // Allocated once and never deleted, so detached reply threads and calls made while the program
  // exits still find it.
  static auto* instance = new State();
  return *instance;
}

void release(uint8_t* data, uintptr_t) {
  std::free(data);
}

void noShutdown() {}

void post(KestrunePostFn post, int64_t port, const std::vector<std::uint8_t>& bytes) {
  // An empty reply still gets a one-byte block, so the post function always receives a pointer
  // that release can free.
  auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // A result of 0 is taken as not delivered, so the buffer is freed here. Otherwise the receiver
  // frees it later through release.
  if (post(port, KestruneReply{data, bytes.size(), &release}) == 0) std::free(data);
}

}  // namespace

extern "C" {

KESTRUNE_EXPORT int32_t core_get_content_hash(void) {
  std::lock_guard lock(state().mutex);
  return state().contentHash;
}

KESTRUNE_EXPORT uint8_t* kestrune_bridge_new_byte_vector(int32_t length) {
  if (length < 0) return nullptr;
  // Allocates one zeroed byte more than asked, so a length of 0 still returns a block.
  return static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
}

KESTRUNE_EXPORT uint8_t* kestrune_bridge_resize_byte_vector(uint8_t* data, int32_t old_length,
                                                            int32_t new_length) {
  if (new_length < 0) return nullptr;
  auto* grown = static_cast<uint8_t*>(std::realloc(data, static_cast<std::size_t>(new_length) + 1));
  // Only the grown tail is cleared: growing from 4 to 10 zeroes bytes 4 through 9. If realloc
  // fails, null is returned and the old block stays with the caller.
  if (grown && new_length > old_length)
    std::memset(grown + old_length, 0, static_cast<std::size_t>(new_length - old_length));
  return grown;
}

KESTRUNE_EXPORT void kestrune_bridge_free_byte_vector(uint8_t* data, int32_t) {
  std::free(data);
}

KESTRUNE_EXPORT void kestrune_bridge_release_u8_reply(uint8_t* data, uintptr_t) {
  std::free(data);
}

KESTRUNE_EXPORT int32_t kestrune_bridge_init_messaging(int32_t runtime_version) {
  // Returns 0 when the runtime version matches and 1 otherwise.
  return runtime_version == KESTRUNE_BRIDGE_RUNTIME_VERSION ? 0 : 1;
}

KESTRUNE_EXPORT void kestrune_bridge_store_post_function(KestrunePostFn post_function) {
  std::lock_guard lock(state().mutex);
  state().post = post_function;
}

KESTRUNE_EXPORT void kestrune_bridge_register_shutdown_callback(
    KestruneAddShutdownFn add_shutdown) {
  // Registers a shutdown hook that does nothing.
  add_shutdown(&noShutdown);
}

KESTRUNE_EXPORT void core_dispatch_primary(int32_t function_id, int64_t port, uint8_t* data,
                                           int32_t, int32_t filled_length) {
  std::vector<std::uint8_t> reply;
  KestrunePostFn post_function = nullptr;
  int delay = 0;
  {
    std::lock_guard lock(state().mutex);
    state().lastFunctionId = function_id;
    state().lastArguments.assign(data, data + filled_length);
    state().calls.emplace_back(function_id, state().lastArguments);
    reply = state().reply;
    post_function = state().post;
    delay = state().replyDelayMs;
  }
  // The dispatcher takes over the argument buffer and frees it once its filled bytes are copied.
  std::free(data);
  if (post_function == nullptr) return;
  if (delay == 0) {
    post(post_function, port, reply);
    return;
  }
  // With a delay, a detached thread posts later, off the caller's thread, using its own copies of
  // the reply, port and post function.
  std::thread([post_function, port, reply, delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    post(post_function, port, reply);
  }).detach();
}

// Controls for the tests.
KESTRUNE_EXPORT void fake_core_set_reply(const uint8_t* bytes, size_t length, int delay_ms) {
  std::lock_guard lock(state().mutex);
  state().reply.assign(bytes, bytes + length);
  state().replyDelayMs = delay_ms;
}

KESTRUNE_EXPORT void fake_core_set_content_hash(int32_t hash) {
  std::lock_guard lock(state().mutex);
  state().contentHash = hash;
}

KESTRUNE_EXPORT size_t fake_core_last_call(int32_t* function_id, uint8_t* out, size_t capacity) {
  std::lock_guard lock(state().mutex);
  *function_id = state().lastFunctionId;
  // Copies at most capacity bytes but returns the full length, so a caller can tell its buffer was
  // short: 12 recorded bytes and a capacity of 4 copy 4 bytes and return 12.
  const std::size_t n = std::min(capacity, state().lastArguments.size());
  if (n > 0) std::memcpy(out, state().lastArguments.data(), n);
  return state().lastArguments.size();
}

KESTRUNE_EXPORT size_t fake_core_call_count(void) {
  std::lock_guard lock(state().mutex);
  return state().calls.size();
}

KESTRUNE_EXPORT size_t fake_core_call_at(size_t index, int32_t* function_id, uint8_t* out,
                                         size_t capacity) {
  std::lock_guard lock(state().mutex);
  // An index out of range returns 0 and leaves function_id and out untouched.
  if (index >= state().calls.size()) return 0;
  const auto& [id, bytes] = state().calls[index];
  *function_id = id;
  const std::size_t n = std::min(capacity, bytes.size());
  if (n > 0) std::memcpy(out, bytes.data(), n);
  return bytes.size();
}

}  // extern "C"
