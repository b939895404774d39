// The sockets section of an inspection.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "introspection/proc.h"
#include "introspection/socket_parse.h"

namespace kestrune::core {

// The sockets of a process, in listing order.
std::pair<std::vector<SocketEndpoint>, IntrospectionStatus> list_sockets(std::int32_t pid);

}  // namespace kestrune::core
