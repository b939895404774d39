// Signals sent only to the process instance the caller saw.
#pragma once

#include <cstdint>

#include "errors.h"

namespace kestrune::core {

// The four signals; the order is the order on the wire.
enum class SignalKind { Terminate, Kill, Suspend, Resume };

// The macOS number of a signal: 15, 9, 17 or 19.
int signal_number(SignalKind kind);

// Sends the signal to `pid` when it still runs with the given start time.
EngineResult<Unit> send_signal(std::uint64_t start_time_unix_ms, std::int32_t pid, SignalKind kind);

}  // namespace kestrune::core
