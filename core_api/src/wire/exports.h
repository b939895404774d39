// The endpoint's exported entry points, for callers inside this build (benchmarks, fuzzing).
#pragma once

#include <cstdint>

extern "C" {
void core_dispatch_primary(int32_t function_id, int64_t port, uint8_t* data,
                           int32_t allocated_length, int32_t filled_length);
[[noreturn]] void core_dispatch_sync(void);
int32_t core_get_content_hash(void);
void core_deliver_callback_output(int32_t call_id, uint8_t* data, int32_t allocated_length,
                                  int32_t filled_length);
}
