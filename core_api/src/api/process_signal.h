// The signal call: sends one of four signals to a process whose identity still matches.
#pragma once

#include <cstdint>

#include "api/api.h"
#include "signals.h"
#include "wire/reply.h"
#include "wire/transfer.h"

namespace kestrune::api {

// Maps the transfer signal one to one by position onto the library's signal kind.
core::SignalKind process_signal_from_dto(wire::ProcessSignalDto signal);

// Sends `signal` to `pid` if it still runs with `start_time_unix_ms`; else the error text.
ApiResult<wire::Unit> send_process_signal(std::int32_t pid, std::uint64_t start_time_unix_ms,
                                          wire::ProcessSignalDto signal);

}  // namespace kestrune::api
