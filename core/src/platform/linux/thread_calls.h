// Thread listing and per-thread facts over /proc/PID/task.
#pragma once

#include <optional>
#include <string_view>

#include "platform/darwin_api.h"

namespace kestrune::core::darwin::linux_impl {

// Parses one /proc/PID/task/TID/stat line into the thread record; nullopt when malformed.
std::optional<proc_threadinfo> parse_thread_stat(std::string_view text, long ticks_per_second);

// The TH_STATE run state of a Linux state letter.
int run_state_from_letter(char state);

}  // namespace kestrune::core::darwin::linux_impl
