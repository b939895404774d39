// The sockets section of an inspection.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "introspection/files.h"
#include "introspection/proc.h"
#include "introspection/socket_parse.h"

namespace kestrune::core {

// The sockets of a process, in listing order.
std::pair<std::vector<SocketEndpoint>, IntrospectionStatus> list_sockets(std::int32_t pid);
// The same from a descriptor listing already taken.
std::pair<std::vector<SocketEndpoint>, IntrospectionStatus> list_sockets(std::int32_t pid,
                                                                         const FdListing& listing);

}  // namespace kestrune::core
