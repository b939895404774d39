/*
 * Collects a process's socket endpoints by walking its descriptor listing, asking for socket
 * details one descriptor at a time and parsing each answer.
 */
#include "introspection/network.h"

#include <span>

#include "introspection/files.h"

namespace kestrune::core {

std::pair<std::vector<SocketEndpoint>, IntrospectionStatus> list_sockets(std::int32_t pid) {
  return list_sockets(pid, list_fd_records(pid));
}

std::pair<std::vector<SocketEndpoint>, IntrospectionStatus> list_sockets(std::int32_t pid,
                                                                         const FdListing& listing) {
  // A failed listing makes the section fail with the listing's own outcome.
  if (!listing.status.is_complete()) return {{}, listing.status};
  std::vector<unsigned char> buffer(darwin::socket_fdinfo::RECORD_SIZE, 0);
  std::vector<SocketEndpoint> sockets;
  for (const auto& record : listing.records) {
    if (record.proc_fdtype != darwin::PROX_FDTYPE_SOCKET) continue;
    const auto answer = pid_fd_info(pid, record.proc_fd, darwin::PROC_PIDFDSOCKETINFO, buffer);
    // A descriptor that cannot be queried is skipped, so the section can still report Complete
    // with fewer sockets.
    if (!answer.status.is_complete()) continue;
    auto endpoint = parse_socket_info(std::span<const unsigned char>(buffer.data(), answer.bytes));
    if (endpoint) sockets.push_back(std::move(*endpoint));
  }
  return {std::move(sockets), IntrospectionStatus::complete()};
}

}  // namespace kestrune::core
