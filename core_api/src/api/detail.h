// The answer of the detail call, the one place where function id 6 is answered.
#pragma once

#include <cstdint>

#include "wire/wire_codec.h"

namespace kestrune::api {

// Builds the complete reply message of the detail call for one process identity.
wire::WireWriter inspect_process_detail_reply(std::int32_t pid, std::uint64_t start_time_unix_ms);

}  // namespace kestrune::api
