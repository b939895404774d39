/*
 * Maps signal kinds to platform signal numbers and sends a signal only to the process instance
 * identified by pid and start time. send_signal takes a fresh process listing, finds the pid,
 * rejects a missing process or a changed start time, and then leaves the final identity check and
 * delivery to one platform call.
 */
#include "signals.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/darwin_api.h"
#include "platform/host.h"
#include "process.h"

namespace kestrune::core {

int signal_number(SignalKind kind) {
  switch (kind) {
    case SignalKind::Terminate:
      return darwin::SIGTERM_;
    case SignalKind::Kill:
      return darwin::SIGKILL_;
    case SignalKind::Suspend:
      return darwin::SIGSTOP_;
    case SignalKind::Resume:
      return darwin::SIGCONT_;
  }
  // Reached only for values outside the four enumerators, which are sent as terminate.
  return darwin::SIGTERM_;
}

EngineResult<Unit> send_signal(std::uint64_t start_time_unix_ms, std::int32_t pid,
                               SignalKind kind) {
  auto listed = list_processes();
  if (!listed) {
    return EngineResult<Unit>::err(std::move(listed).error());
  }
  const ProcessEntry* target = nullptr;
  for (const auto& entry : listed.value()) {
    if (entry.pid() == pid) {
      target = &entry;
      break;
    }
  }
  // The pid test comes after the scan, so a non-positive pid is reported as gone even when a
  // listing entry carries it.
  if (target == nullptr || pid <= 0) {
    return EngineResult<Unit>::err(EngineError::process_gone());
  }
  if (target->start_time_unix_ms() != start_time_unix_ms) {
    return EngineResult<Unit>::err(EngineError::identity_changed());
  }
  // The platform checks the identity again and signals in one step, so a process that ends after
  // the check above cannot hand its pid to a stranger.
  if (const int error =
          platform::signal_process_instance(pid, start_time_unix_ms, signal_number(kind));
      error != 0) {
    // A failure becomes action_failed with the system's error text followed by the number, in the
    // form "<text> (os error N)".
    char text[256];
    return EngineResult<Unit>::err(
        EngineError::action_failed(std::string(::strerror_r(error, text, sizeof(text))) +
                                   " (os error " + std::to_string(error) + ")"));
  }
  return EngineResult<Unit>::ok(Unit{});
}

}  // namespace kestrune::core
