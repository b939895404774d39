// The byte counters of every TCP socket of this network namespace, read through sock_diag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

  // The inodes of the sockets the kernel lists now, without their counters; the cookies of the
  // last dump stay as they are. Nothing when the kernel refuses or fails the dump.
  std::optional<std::unordered_set<std::uint64_t>> listed_inodes();

  // The kernel's cookie of every socket the last successful dump listed, with its inode.
  const std::unordered_map<std::uint64_t, std::uint64_t>& inodes_by_cookie() const {
    return inodes_by_cookie_;
  }

 private:
  // Reads the counters of every socket, with their cookies into `dumping_cookies_`.
  std::optional<std::unordered_map<std::uint64_t, SocketBytes>> read_all();
  // Runs one dump request of the given message type and family into `out`; false when it failed.
  bool request_dump(std::uint16_t type, std::uint8_t family,
                    std::unordered_map<std::uint64_t, SocketBytes>& out);
  bool send_request(const void* message, std::size_t size);

  int fd_ = -1;
  std::unordered_map<std::uint64_t, std::uint64_t> inodes_by_cookie_;
  std::unordered_map<std::uint64_t, std::uint64_t> dumping_cookies_;
  bool per_family_ = false;  // the kernel refused the one request for all families
  std::uint32_t sequence_ = 0;
};

// The last counters of a TCP socket the kernel destroyed, named by the kernel's socket cookie (its
// inode is gone by then).
struct ClosedSocket {
  std::uint64_t cookie = 0;
  SocketBytes bytes;

  friend bool operator==(const ClosedSocket&, const ClosedSocket&) = default;
};

// The destroyed TCP sockets one datagram of socket-destroy notices reports; anything that is not
// a complete notice with the socket's tcp_info is skipped.
std::vector<ClosedSocket> parse_destroy_notices(const void* data, std::size_t length);

// A subscription to the kernel's socket-destroy notices for TCP over IPv4 and IPv6, which carry a
// closing socket's last byte counters. Not every kernel sends them; where the subscription is
// refused the watch stays empty.
class TcpCloseWatch {
 public:
  TcpCloseWatch();
  ~TcpCloseWatch();
  TcpCloseWatch(const TcpCloseWatch&) = delete;
  TcpCloseWatch& operator=(const TcpCloseWatch&) = delete;

  // Whether the kernel took the subscription.
  bool subscribed() const { return fd_ >= 0; }
  // Every notice received since the last call, without waiting.
  std::vector<ClosedSocket> drain();

 private:
  int fd_ = -1;
};

// Tells whether any TCP socket of this network namespace can have moved a byte or opened since the
// last look, from the namespace's TCP segment and connection counters (one read of a small file):
// a socket's byte counters only move when a segment comes in, and every new connection counts.
class TcpActivity {
 public:
  explicit TcpActivity(const std::string& proc_root = "/proc");
  ~TcpActivity();
  TcpActivity(const TcpActivity&) = delete;
  TcpActivity& operator=(const TcpActivity&) = delete;

  // True when the counters differ from those of the last call, on the first call, and whenever
  // they cannot be read (then nothing can be ruled out).
  bool changed();

 private:
  int fd_ = -1;
  std::string last_;
};

}  // namespace kestrune::nettop
