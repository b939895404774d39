#include "detail.h"

#include "wire/reply.h"

namespace kestrune::api {

wire::WireWriter inspect_process_detail_reply(std::int32_t /*pid*/, std::uint64_t /*start_time_unix_ms*/) {
  // Until the process inspection exists, the call answers as a failure inside the core.
  return wire::frame_failure("process inspection is not built yet");
}

}  // namespace kestrune::api
