// The one-line description of one open descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/darwin_api.h"

namespace kestrune::core {

// A path for a file, a socket summary for a socket, "pipe", or the kind's name.
std::string describe_fd(std::int32_t pid, const darwin::proc_fdinfo& record);

}  // namespace kestrune::core
