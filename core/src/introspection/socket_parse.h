// The parser of one socket record and the one-line socket description.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrune::core {

// One socket of a process.
struct SocketEndpoint {
  std::string protocol;
  std::string local_address;
  std::uint16_t local_port = 0;
  bool local_estimated = false;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  bool remote_estimated = false;
  std::string connection_state;

  friend bool operator==(const SocketEndpoint&, const SocketEndpoint&) = default;
};

// The endpoint described by one PROC_PIDFDSOCKETINFO answer; nullopt below 344 bytes.
std::optional<SocketEndpoint> parse_socket_info(std::span<const unsigned char> bytes);

// "tcp/4 · 127.0.0.1:8080 → 0.0.0.0:0 · listen", or "proto · address · state" for a socket bound
// to an address without a port.
std::string socket_description(const SocketEndpoint& endpoint);

// "tcp", "udp" or "ip", then "/", then "unix", "4", "6" or "?".
std::string protocol_label(std::int32_t protocol, std::int32_t family);

}  // namespace kestrune::core
