// What the core asks of the system beyond the process-information calls: where its own binary
// lies, pipes that programs it spawns do not inherit, and signals that reach only the process
// instance the caller saw.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune::core::platform {

// The path of the executable or shared library the core is linked into; empty when unknown.
std::string core_binary_path();

// The name of the system the core runs on, as snapshots carry it ("macos", "linux").
const char* system_name();

// Opens a pipe whose ends close in every spawned program unless handed over explicitly; returns
// 0 with the read and write ends in `ends`, or the errno of the failure.
int open_private_pipe(int ends[2]);

// Sends a signal (macOS numbering) to `pid` only while it is the process that started at
// `start_time_unix_ms`, with no moment at which the pid could have passed to another process;
// returns 0 or the errno of the failure, ESRCH when that process has ended.
int signal_process_instance(int pid, std::uint64_t start_time_unix_ms, int darwin_signal);

}  // namespace kestrune::core::platform
