#include "tcp_counters.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace kestrune::nettop {

namespace {

constexpr std::size_t kReceiveBufferSize = 64 * 1024;
constexpr std::size_t kBytesReceivedEnd =
    offsetof(struct tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
constexpr std::size_t kBytesAckedEnd =
    offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof(std::uint64_t);

// Reads the two byte counters from one INET_DIAG_INFO attribute, when it is long enough.
bool read_tcp_info(const void* payload, std::size_t length, SocketBytes& bytes) {
  if (length < kBytesReceivedEnd || length < kBytesAckedEnd) {
    return false;
  }
  const auto* base = static_cast<const unsigned char*>(payload);
  std::memcpy(&bytes.received, base + offsetof(struct tcp_info, tcpi_bytes_received),
              sizeof(bytes.received));
  std::memcpy(&bytes.acked, base + offsetof(struct tcp_info, tcpi_bytes_acked),
              sizeof(bytes.acked));
  return true;
}

// The kernel's 64-bit cookie of a socket, kept as two 32-bit halves, low half first.
std::uint64_t cookie_of(const inet_diag_msg& diag) {
  return static_cast<std::uint64_t>(diag.id.idiag_cookie[0]) |
         (static_cast<std::uint64_t>(diag.id.idiag_cookie[1]) << 32);
}

// Where the kernel sends the destroy notices of TCP sockets (linux/sock_diag.h).
constexpr int kTcpDestroyGroups[] = {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET6_TCP_DESTROY};
// Room for the notices of one frame of many short connections (a notice is a few hundred bytes).
constexpr int kCloseWatchBufferBytes = 4 * 1024 * 1024;

// Every TCP state except listening, time-wait and half-open ones: those never carry counted bytes
// of a descriptor (a listener has no traffic, the others have no inode).
constexpr std::uint32_t kStates =
    ~((1U << 10) | (1U << 6) | (1U << 12));  // TCP_LISTEN, TCP_TIME_WAIT, TCP_NEW_SYN_RECV

}  // namespace

bool TcpCounterSource::send_request(const void* message, std::size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent =
        ::sendto(fd_, message, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

TcpCounterSource::TcpCounterSource() {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ >= 0) {
    // A kernel that never answers must not stall the frames forever.
    timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
}

TcpCounterSource::~TcpCounterSource() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::optional<std::unordered_map<std::uint64_t, SocketBytes>> TcpCounterSource::dump() {
  auto counters = read_all();
  if (counters) {
    inodes_by_cookie_.swap(dumping_cookies_);
  }
  return counters;
}

std::optional<std::unordered_set<std::uint64_t>> TcpCounterSource::listed_inodes() {
  const auto counters = read_all();
  if (!counters) {
    return std::nullopt;
  }
  std::unordered_set<std::uint64_t> inodes;
  inodes.reserve(counters->size());
  for (const auto& [inode, bytes] : *counters) inodes.insert(inode);
  return inodes;
}

std::optional<std::unordered_map<std::uint64_t, SocketBytes>> TcpCounterSource::read_all() {
  if (fd_ < 0) {
    return std::nullopt;
  }
  std::unordered_map<std::uint64_t, SocketBytes> counters;
  // One walk over the kernel's socket tables for both families, where the kernel offers it.
  dumping_cookies_.clear();
  if (!per_family_ && request_dump(TCPDIAG_GETSOCK, AF_UNSPEC, counters)) {
    return counters;
  }
  per_family_ = true;
  dumping_cookies_.clear();
  const bool v4 = request_dump(SOCK_DIAG_BY_FAMILY, AF_INET, counters);
  const bool v6 = request_dump(SOCK_DIAG_BY_FAMILY, AF_INET6, counters);
  if (!v4 && !v6) {
    return std::nullopt;
  }
  return counters;
}

bool TcpCounterSource::request_dump(std::uint16_t type, std::uint8_t family,
                                    std::unordered_map<std::uint64_t, SocketBytes>& out) {
  const std::uint32_t sequence = ++sequence_;
  nlmsghdr request_header{};
  request_header.nlmsg_type = type;
  request_header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request_header.nlmsg_seq = sequence;
  bool sent_ok;
  if (type == TCPDIAG_GETSOCK) {
    // The older request: TCP of every family.
    struct {
      nlmsghdr header;
      inet_diag_req request;
    } message{};
    message.header = request_header;
    message.header.nlmsg_len = sizeof(message);
    message.request.idiag_family = family;
    message.request.idiag_states = kStates;
    message.request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    sent_ok = send_request(&message, sizeof(message));
  } else {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header = request_header;
    message.header.nlmsg_len = sizeof(message);
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = kStates;
    message.request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    sent_ok = send_request(&message, sizeof(message));
  }
  if (!sent_ok) {
    return false;
  }

  // Counters go into a scratch map first so that a dump failing halfway adds nothing.
  std::unordered_map<std::uint64_t, SocketBytes> found;
  std::unordered_map<std::uint64_t, std::uint64_t> cookies;
  std::vector<unsigned char> buffer(kReceiveBufferSize);
  for (;;) {
    ssize_t received;
    do {
      received = ::recv(fd_, buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
      return false;
    }
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(received);
    for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_seq != sequence) {
        continue;  // an answer to an earlier, abandoned request
      }
      if (header->nlmsg_type == NLMSG_DONE) {
        for (const auto& [inode, bytes] : found) {
          out[inode] = bytes;
        }
        dumping_cookies_.insert(cookies.begin(), cookies.end());
        return true;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        return false;
      }
      if (header->nlmsg_type != type || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (diag->idiag_inode == 0) {
        continue;  // no file behind it (time-wait, orphaned)
      }
      int attributes_length =
          static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
      auto* attribute = reinterpret_cast<rtattr*>(
          const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(diag + 1)));
      for (; RTA_OK(attribute, attributes_length);
           attribute = RTA_NEXT(attribute, attributes_length)) {
        if (attribute->rta_type != INET_DIAG_INFO) {
          continue;
        }
        SocketBytes bytes;
        if (read_tcp_info(RTA_DATA(attribute), RTA_PAYLOAD(attribute), bytes)) {
          found[diag->idiag_inode] = bytes;
          cookies[cookie_of(*diag)] = diag->idiag_inode;
        }
      }
    }
  }
}

std::vector<ClosedSocket> parse_destroy_notices(const void* data, std::size_t length) {
  std::vector<ClosedSocket> closed;
  // The netlink macros walk a mutable header; the bytes are only read.
  auto* header = static_cast<nlmsghdr*>(const_cast<void*>(data));
  auto remaining = static_cast<int>(std::min<std::size_t>(length, INT32_MAX));
  for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (diag->idiag_family != AF_INET && diag->idiag_family != AF_INET6) {
      continue;
    }
    int attributes_length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*diag)));
    auto* attribute = reinterpret_cast<rtattr*>(
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(diag + 1)));
    for (; RTA_OK(attribute, attributes_length);
         attribute = RTA_NEXT(attribute, attributes_length)) {
      ClosedSocket socket{cookie_of(*diag), {}};
      if (attribute->rta_type == INET_DIAG_INFO &&
          read_tcp_info(RTA_DATA(attribute), RTA_PAYLOAD(attribute), socket.bytes)) {
        closed.push_back(socket);
        break;
      }
    }
  }
  return closed;
}

TcpCloseWatch::TcpCloseWatch() {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd_ < 0) {
    return;
  }
  for (const int group : kTcpDestroyGroups) {
    if (::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof(group)) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  // Capped by the system's limit for unprivileged sockets; a burst beyond it loses notices.
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kCloseWatchBufferBytes, sizeof(kCloseWatchBufferBytes));
}

TcpCloseWatch::~TcpCloseWatch() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::vector<ClosedSocket> TcpCloseWatch::drain() {
  std::vector<ClosedSocket> closed;
  if (fd_ < 0) {
    return closed;
  }
  std::vector<unsigned char> buffer(kReceiveBufferSize);
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0) {
      // ENOBUFS: notices were dropped while the buffer was full; the ones after it still come.
      if (errno == EINTR || errno == ENOBUFS) {
        continue;
      }
      return closed;
    }
    if (received == 0) {
      return closed;
    }
    const auto notices = parse_destroy_notices(buffer.data(), static_cast<std::size_t>(received));
    closed.insert(closed.end(), notices.begin(), notices.end());
  }
}

TcpActivity::TcpActivity(const std::string& proc_root)
    : fd_(::open((proc_root + "/net/snmp").c_str(), O_RDONLY | O_CLOEXEC)) {}

TcpActivity::~TcpActivity() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool TcpActivity::changed() {
  if (fd_ < 0) {
    return true;
  }
  // The file is made anew at every read from its start; it is a few hundred bytes long.
  char text[8192];
  std::size_t length = 0;
  for (;;) {
    const ssize_t n =
        ::pread(fd_, text + length, sizeof(text) - length, static_cast<off_t>(length));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      last_.clear();
      return true;
    }
    if (n == 0 || length + static_cast<std::size_t>(n) == sizeof(text)) {
      length += static_cast<std::size_t>(n);
      break;
    }
    length += static_cast<std::size_t>(n);
  }
  // The second "Tcp:" line holds the values (the first names them).
  const std::string_view all(text, length);
  const std::size_t names = all.find("\nTcp:");
  const std::size_t values =
      names == std::string_view::npos ? names : all.find("\nTcp:", names + 1);
  if (values == std::string_view::npos) {
    last_.clear();
    return true;
  }
  std::string_view line = all.substr(values + 1);
  line = line.substr(0, line.find('\n'));
  if (!last_.empty() && line == last_) {
    return false;
  }
  last_.assign(line);
  return true;
}

}  // namespace kestrune::nettop
