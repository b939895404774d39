// The byte counters of every TCP socket of this network namespace, read through sock_diag.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "byte_ledger.h"

namespace kestrune::nettop {

// A netlink sock_diag connection that dumps TCP sockets (IPv4 and IPv6) with their tcp_info.
class TcpCounterSource {
 public:
  TcpCounterSource();
  ~TcpCounterSource();
  TcpCounterSource(const TcpCounterSource&) = delete;
  TcpCounterSource& operator=(const TcpCounterSource&) = delete;

  // Returns the received and acknowledged byte counters per socket inode, or nothing when the
  // kernel refuses or fails the dump for both address families.
  std::optional<std::unordered_map<std::uint64_t, SocketBytes>> dump();

 private:
  // Dumps one address family into `out`; returns false when that dump failed.
  bool dump_family(std::uint8_t family, std::unordered_map<std::uint64_t, SocketBytes>& out);

  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace kestrune::nettop
