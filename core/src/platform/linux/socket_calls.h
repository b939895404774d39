// Socket facts for PROC_PIDFDSOCKETINFO, read from the process's own view of its network
// namespace (/proc/PID/net/{tcp,tcp6,udp,udp6,unix}) and matched by socket inode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrune::core::darwin::linux_impl {

// What one socket table line says about a socket, in the terms of the macOS record.
struct SocketFacts {
  std::int32_t kind = 0;      // 0 generic, 1 internet, 2 TCP, 3 unix
  std::int32_t family = 0;    // macOS numbering: 1 unix, 2 IPv4, 30 IPv6
  std::int32_t protocol = 0;  // 6 TCP, 17 UDP, 0 otherwise
  std::int16_t so_state = 0;  // BSD socket state bits (0x2: connected)
  std::uint8_t vflag = 0;     // bit 0 IPv4, bit 1 IPv6
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  std::array<std::uint8_t, 16> local_addr{};   // network order; IPv4 in the first 4 bytes
  std::array<std::uint8_t, 16> remote_addr{};  // likewise
  std::int32_t tcp_state = 0;                  // TSI_S numbering
  std::string path;                            // unix socket path
};

// Socket inode to facts.
using SocketTable = std::unordered_map<std::uint64_t, SocketFacts>;

// Adds the sockets of one /proc/net/{tcp,tcp6,udp,udp6} text; malformed lines are skipped.
void parse_inet_table(std::string_view text, bool tcp, bool ipv6, SocketTable& table);
// Adds the sockets of one /proc/net/unix text; malformed lines are skipped.
void parse_unix_table(std::string_view text, SocketTable& table);
// The TSI_S number of a Linux TCP state; 0 (closed) for unknown values.
std::int32_t tsi_state_from_linux(int linux_state);

// How many bytes the stand-in writes for one socket record.
inline constexpr std::size_t SOCKET_RECORD_BYTES = 792;
// Writes the record of `facts` into `buffer` (at least SOCKET_RECORD_BYTES long).
void write_socket_record(const SocketFacts& facts, unsigned char* buffer);

// Looks socket `inode` of process `pid` up in the tables of its network namespace that can hold
// a socket of protocol `protocol_name` (all of them when the name is empty); returns 0 (with
// `out` empty when no table lists the inode) or the errno when a table cannot be read.
int lookup_socket(int pid, std::uint64_t inode, std::string_view protocol_name,
                  std::optional<SocketFacts>& out);

// The facts of a socket that no table lists (an unbound or unconnected socket), from the
// protocol name its inode reports ("TCP", "UDPv6", "UNIX", ...); other families get kind 0.
SocketFacts facts_from_protocol_name(std::string_view name);

// PROC_PIDFDSOCKETINFO.
int socket_info(int pid, int fd, void* buffer, int buffersize);

}  // namespace kestrune::core::darwin::linux_impl
