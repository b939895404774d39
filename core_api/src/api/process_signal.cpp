/*
 * Translates the wire signal into the core's signal kind and forwards the request to the core. A
 * core error comes back as its display text for an Error reply.
 */
#include "process_signal.h"

#include <stdexcept>

namespace kestrune::api {

core::SignalKind process_signal_from_dto(wire::ProcessSignalDto signal) {
  switch (signal) {
    case wire::ProcessSignalDto::terminate:
      return core::SignalKind::Terminate;
    case wire::ProcessSignalDto::kill:
      return core::SignalKind::Kill;
    case wire::ProcessSignalDto::suspend:
      return core::SignalKind::Suspend;
    case wire::ProcessSignalDto::resume:
      return core::SignalKind::Resume;
  }
  // Decoding admits only the four values above.
  throw std::logic_error("invalid ProcessSignalDto");
}

ApiResult<wire::Unit> send_process_signal(std::int32_t pid, std::uint64_t start_time_unix_ms,
                                          wire::ProcessSignalDto signal) {
  // core::send_signal takes the start time before the pid, the reverse of this function's
  // parameter order.
  core::EngineResult<core::Unit> sent =
      core::send_signal(start_time_unix_ms, pid, process_signal_from_dto(signal));
  if (!sent) {
    return ApiResult<wire::Unit>::err(sent.error().display());
  }
  return ApiResult<wire::Unit>::ok(wire::Unit{});
}

}  // namespace kestrune::api
