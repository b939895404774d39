// The core library's exported entry points, with C linkage.
#include "wire/exports.h"

#include <cstdint>
#include <cstdio>

#include "bridge_core.h"
#include "wire/content_hash.h"
#include "wire/dispatch.h"

extern "C" {

// Starts one asynchronous call; the buffer belongs to the core from here on.
KESTRUNE_EXPORT void core_dispatch_primary(int32_t function_id, int64_t port, uint8_t* data,
                                           int32_t allocated_length, int32_t filled_length) {
  kestrune::wire::dispatch_primary_call(function_id, port, data, allocated_length, filled_length);
}

// The entry for synchronous calls; this core has none, so any call is a broken contract.
[[noreturn]] KESTRUNE_EXPORT void core_dispatch_sync(void) {
  kestrune::bridge::fatal("internal error: entered unreachable code");
}

// The interface's content hash.
KESTRUNE_EXPORT int32_t core_get_content_hash(void) {
  return kestrune::wire::kContentHash;
}

// Takes the output of an app-side callback; this core has no callbacks, so the bytes are freed.
KESTRUNE_EXPORT void core_deliver_callback_output(int32_t call_id, uint8_t* data,
                                                  int32_t allocated_length,
                                                  int32_t /*filled_length*/) {
  std::fprintf(stderr, "kestrune_core: output of unknown callback %d dropped\n", call_id);
  kestrune_bridge_free_byte_vector(data, allocated_length);
}

}  // extern "C"
