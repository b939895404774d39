#include "platform/linux/socket_calls.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "evict_oldest.h"
#include "platform/darwin_api.h"
#include "platform/linux/fd_calls.h"
#include "platform/linux/procfs.h"

namespace kestrune::core::darwin::linux_impl {
namespace {

namespace sf = socket_fdinfo;
using Clock = std::chrono::steady_clock;

// Where the full IPv6 addresses lie inside in_sockinfo (the IPv4 slots are their last 4 bytes).
constexpr std::size_t INSI_FADDR6 = 296;
constexpr std::size_t INSI_LADDR6 = 312;
constexpr std::uint8_t INI_IPV4 = 0x1;
constexpr std::uint8_t INI_IPV6 = 0x2;
constexpr std::int16_t SS_ISCONNECTED = 0x2;
constexpr std::int32_t IPPROTO_TCP_ = 6;
constexpr std::int32_t IPPROTO_UDP_ = 17;

// A table read stays usable this long. A socket missing from a read older than the miss window
// triggers one fresh read, so a socket bound after the read is still found.
constexpr auto TABLE_FRESHNESS = std::chrono::milliseconds(100);
constexpr auto MISS_RELOAD_AFTER = std::chrono::milliseconds(20);
constexpr std::size_t MAX_CACHED_NAMESPACES = 16;

// The five socket tables of a network namespace.
enum TableId : std::size_t {
  TCP_TABLE,
  TCP6_TABLE,
  UDP_TABLE,
  UDP6_TABLE,
  UNIX_TABLE,
  TABLE_COUNT
};
constexpr const char* TABLE_FILES[TABLE_COUNT] = {"tcp", "tcp6", "udp", "udp6", "unix"};

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Calls `row` with each line after the header line of a /proc/net table and its blank-separated
// tokens.
template <typename Row>
void for_each_row(std::string_view text, Row&& row) {
  std::size_t pos = text.find('\n');
  while (pos != std::string_view::npos && pos < text.size()) {
    const std::size_t start = pos + 1;
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    pos = end;
    row(line, split_blanks(line));
  }
}

// Parses "HEXADDR:HEXPORT" as the kernel prints it: the address as 32-bit words in this host's
// byte order, so copying each word's native bytes restores the network-order address.
bool parse_endpoint(std::string_view text, bool ipv6, std::array<std::uint8_t, 16>& addr,
                    std::uint16_t& port) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  const std::size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return false;
  addr.fill(0);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!parse_whole_number(hex.substr(w * 8, 8), word, 16)) return false;
    std::memcpy(addr.data() + w * 4, &word, 4);
  }
  return parse_whole_number(text.substr(colon + 1), port, 16);
}

bool is_v4_mapped(const std::array<std::uint8_t, 16>& a) {
  static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix, 12) == 0;
}

bool is_unspecified(const std::array<std::uint8_t, 16>& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

// Moves the IPv4 address of a mapped (or unspecified) IPv6 address to the first 4 bytes.
void to_v4(std::array<std::uint8_t, 16>& a) {
  std::array<std::uint8_t, 16> v4{};
  if (is_v4_mapped(a)) std::memcpy(v4.data(), a.data() + 12, 4);
  a = v4;
}

template <typename T>
void put(unsigned char* buffer, std::size_t offset, T value) {
  std::memcpy(buffer + offset, &value, sizeof value);
}

std::uint32_t network_port(std::uint16_t port) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port >> 8),
                                 static_cast<std::uint8_t>(port & 0xff)};
  std::uint16_t raw = 0;
  std::memcpy(&raw, bytes, 2);
  return raw;
}

// One table as read at one moment.
struct TableRead {
  SocketTable rows;
  Clock::time_point read_at;
};

// The tables of one network namespace, each read when first needed.
struct NamespaceTables {
  std::array<std::optional<TableRead>, TABLE_COUNT> tables;
  Clock::time_point last_used;
};

std::mutex& cache_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, NamespaceTables>& table_cache() {
  static auto* cache = new std::map<std::string, NamespaceTables>;
  return *cache;
}

// The key of a process's network namespace view under the current procfs root.
std::string namespace_key(int pid) {
  const auto root = root_handle();
  const PidPath ns = pid_path(pid, "ns/net");
  std::string link;
  const int error = root->fd >= 0 ? read_link_at(root->fd, ns.text, link) : EBADF;
  if (error == 0) return root->path + "|" + link;
  // A process whose main thread left shows its namespace through a live thread.
  if (const int thread = error == ENOENT ? stand_in_thread(*root, pid) : 0; thread != 0) {
    const PidPath through_thread = process_file_path(pid, thread, "ns/net");
    if (read_link_at(root->fd, through_thread.text, link) == 0) return root->path + "|" + link;
  }
  return root->path + "/" + pid_path(pid, "").text;
}

// Reads one socket table of a process; returns 0 or the errno for the caller. A table the
// system does not have (IPv6 switched off) reads as empty.
int read_table(int pid, TableId id, TableRead& out) {
  out.rows.clear();
  out.read_at = Clock::now();
  std::string text;
  const auto root = root_handle();
  const std::string leaf = std::string("net/") + TABLE_FILES[id];
  const PidPath path = pid_path(pid, leaf);
  if (!read_whole_file(*root, path.text, text)) {
    const int error = errno;
    if (error != ESRCH || !process_exists(*root, pid)) return error;
    // A process whose main thread left reads its tables through a live thread.
    const int thread = stand_in_thread(*root, pid);
    const PidPath through_thread = process_file_path(pid, thread, leaf);
    if (thread == 0 || !read_whole_file(*root, through_thread.text, text)) return 0;
  }
  if (id == UNIX_TABLE) {
    parse_unix_table(text, out.rows);
  } else {
    parse_inet_table(text, id == TCP_TABLE || id == TCP6_TABLE,
                     id == TCP6_TABLE || id == UDP6_TABLE, out.rows);
  }
  return 0;
}

// The tables that can list a socket of the named protocol.
std::vector<TableId> tables_for(std::string_view name) {
  if (name.empty()) return {TCP_TABLE, TCP6_TABLE, UDP_TABLE, UDP6_TABLE, UNIX_TABLE};
  if (name == "TCP") return {TCP_TABLE};
  if (name == "TCPv6") return {TCP6_TABLE};
  if (name == "UDP") return {UDP_TABLE};
  if (name == "UDPv6") return {UDP6_TABLE};
  if (name.starts_with("UNIX")) return {UNIX_TABLE};
  return {};
}

// Looks `inode` up in one table, reading it when it is missing, stale, or (on a miss) older than
// the miss window. Returns 0 or the errno of a failed read.
int lookup_in_table(int pid, const std::string& key, TableId id, std::uint64_t inode,
                    std::optional<SocketFacts>& out) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(cache_mutex());
    auto& entry = table_cache()[key];
    entry.last_used = now;
    if (const auto& table = entry.tables[id]) {
      const auto age = now - table->read_at;
      if (age >= Clock::duration::zero() && age < TABLE_FRESHNESS) {
        if (const auto it = table->rows.find(inode); it != table->rows.end()) {
          out = it->second;
          return 0;
        }
        if (age < MISS_RELOAD_AFTER) return 0;
      }
    }
  }
  TableRead fresh;
  if (const int err = read_table(pid, id, fresh); err != 0) return err;
  if (const auto it = fresh.rows.find(inode); it != fresh.rows.end()) out = it->second;
  std::lock_guard lock(cache_mutex());
  auto& cache = table_cache();
  cache[key].tables[id] = std::move(fresh);
  evict_oldest(cache, MAX_CACHED_NAMESPACES,
               [](const NamespaceTables& tables) { return tables.last_used; });
  return 0;
}

}  // namespace

std::int32_t tsi_state_from_linux(int linux_state) {
  switch (linux_state) {
    case 1:
      return 4;  // established
    case 2:
      return 2;  // syn sent
    case 3:
      return 3;  // syn received
    case 4:
      return 6;  // fin wait 1
    case 5:
      return 9;  // fin wait 2
    case 6:
      return 10;  // time wait
    case 7:
      return 0;  // closed
    case 8:
      return 5;  // close wait
    case 9:
      return 8;  // last ack
    case 10:
      return 1;  // listen
    case 11:
      return 7;  // closing
    case 12:
      return 3;  // new syn received
    default:
      return 0;
  }
}

void parse_inet_table(std::string_view text, bool tcp, bool ipv6, SocketTable& table) {
  for_each_row(text, [&](std::string_view, const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 10) return;
    SocketFacts facts;
    int state = 0;
    std::uint64_t inode = 0;
    if (!parse_endpoint(tokens[1], ipv6, facts.local_addr, facts.local_port) ||
        !parse_endpoint(tokens[2], ipv6, facts.remote_addr, facts.remote_port) ||
        !parse_whole_number(tokens[3], state, 16) || !parse_whole_number(tokens[9], inode, 10) ||
        inode == 0) {
      return;
    }
    facts.kind = tcp ? sf::SOCKINFO_TCP : sf::SOCKINFO_IN;
    facts.protocol = tcp ? IPPROTO_TCP_ : IPPROTO_UDP_;
    facts.family = ipv6 ? sf::AF_INET6_ : sf::AF_INET_;
    facts.tcp_state = tcp ? tsi_state_from_linux(state) : 0;
    facts.so_state = state == 1 ? SS_ISCONNECTED : 0;
    if (!ipv6) {
      facts.vflag = INI_IPV4;
    } else if (is_v4_mapped(facts.local_addr) &&
               (is_v4_mapped(facts.remote_addr) || is_unspecified(facts.remote_addr))) {
      // A dual-stack socket that talks IPv4 carries IPv4 addresses, as on macOS.
      facts.vflag = INI_IPV4;
      to_v4(facts.local_addr);
      to_v4(facts.remote_addr);
    } else {
      facts.vflag = INI_IPV6;
    }
    table[inode] = std::move(facts);
  });
}

void parse_unix_table(std::string_view text, SocketTable& table) {
  for_each_row(text, [&](std::string_view line, const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 7) return;
    std::uint64_t inode = 0;
    int state = 0;
    if (!parse_whole_number(tokens[6], inode, 10) || inode == 0 ||
        !parse_whole_number(tokens[5], state, 16))
      return;
    SocketFacts facts;
    facts.kind = sf::SOCKINFO_UN;
    facts.family = sf::AF_UNIX_;
    facts.so_state = state == 3 ? SS_ISCONNECTED : 0;
    // The path is the rest of the line after the inode and one blank; it may hold blanks.
    const std::size_t inode_end =
        static_cast<std::size_t>(tokens[6].data() + tokens[6].size() - line.data());
    if (inode_end + 1 < line.size()) facts.path = std::string(line.substr(inode_end + 1));
    table[inode] = std::move(facts);
  });
}

void write_socket_record(const SocketFacts& facts, unsigned char* buffer) {
  std::memset(buffer, 0, SOCKET_RECORD_BYTES);
  put<std::int32_t>(buffer, sf::SOI_PROTOCOL, facts.protocol);
  put<std::int32_t>(buffer, sf::SOI_FAMILY, facts.family);
  put<std::int16_t>(buffer, sf::SOI_STATE, facts.so_state);
  put<std::int32_t>(buffer, sf::SOI_KIND, facts.kind);
  if (facts.kind == sf::SOCKINFO_UN) {
    // sun_path holds at most 104 bytes including its terminating zero.
    const std::size_t length = std::min<std::size_t>(facts.path.size(), 103);
    std::memcpy(buffer + sf::UNSI_PATH, facts.path.data(), length);
    return;
  }
  if (facts.kind != sf::SOCKINFO_IN && facts.kind != sf::SOCKINFO_TCP) return;
  put<std::uint32_t>(buffer, sf::INSI_FPORT, network_port(facts.remote_port));
  put<std::uint32_t>(buffer, sf::INSI_LPORT, network_port(facts.local_port));
  buffer[sf::INSI_VFLAG] = facts.vflag;
  if (facts.vflag & INI_IPV4) {
    std::memcpy(buffer + sf::INSI_FADDR4, facts.remote_addr.data(), 4);
    std::memcpy(buffer + sf::INSI_LADDR4, facts.local_addr.data(), 4);
  } else {
    std::memcpy(buffer + INSI_FADDR6, facts.remote_addr.data(), 16);
    std::memcpy(buffer + INSI_LADDR6, facts.local_addr.data(), 16);
  }
  if (facts.kind == sf::SOCKINFO_TCP) put<std::int32_t>(buffer, sf::TCPSI_STATE, facts.tcp_state);
}

int lookup_socket(int pid, std::uint64_t inode, std::string_view protocol_name,
                  std::optional<SocketFacts>& out) {
  out.reset();
  const auto tables = tables_for(protocol_name);
  if (tables.empty()) return 0;
  const std::string key = namespace_key(pid);
  for (const TableId id : tables) {
    if (const int err = lookup_in_table(pid, key, id, inode, out); err != 0) return err;
    if (out) return 0;
  }
  return 0;
}

SocketFacts facts_from_protocol_name(std::string_view name) {
  SocketFacts facts;
  const bool tcp = name == "TCP" || name == "TCPv6";
  const bool udp = name == "UDP" || name == "UDPv6";
  if (tcp || udp) {
    const bool ipv6 = name.ends_with("v6");
    facts.kind = tcp ? sf::SOCKINFO_TCP : sf::SOCKINFO_IN;
    facts.protocol = tcp ? IPPROTO_TCP_ : IPPROTO_UDP_;
    facts.family = ipv6 ? sf::AF_INET6_ : sf::AF_INET_;
    facts.vflag = ipv6 ? INI_IPV6 : INI_IPV4;
    facts.tcp_state = 0;                  // closed
  } else if (name.starts_with("UNIX")) {  // "UNIX", "UNIX-STREAM", ...
    facts.kind = sf::SOCKINFO_UN;
    facts.family = sf::AF_UNIX_;
  }
  return facts;
}

int socket_info(int pid, int fd, void* buffer, int buffersize) {
  if (buffersize < 0 || static_cast<std::size_t>(buffersize) < SOCKET_RECORD_BYTES) {
    errno = ENOMEM;
    return -1;
  }
  std::string link;
  std::string target;
  if (const int err = read_descriptor_link(pid, fd, link, target); err != 0) {
    errno = err;
    return -1;
  }
  constexpr std::string_view prefix = "socket:[";
  std::uint64_t inode = 0;
  if (!target.starts_with(prefix) || target.back() != ']' ||
      !parse_whole_number(
          std::string_view(target).substr(prefix.size(), target.size() - prefix.size() - 1), inode,
          10)) {
    errno = EBADF;
    return -1;
  }
  // The socket inode names its protocol, which tells which table can list it; unbound sockets
  // are in no table and are described from that name alone.
  char name_buffer[32] = {};
  const ssize_t got =
      ::getxattr(link.c_str(), "system.sockprotoname", name_buffer, sizeof name_buffer - 1);
  const std::string_view name =
      got > 0 ? std::string_view(name_buffer, ::strnlen(name_buffer, static_cast<std::size_t>(got)))
              : std::string_view();
  std::optional<SocketFacts> facts;
  if (const int err = lookup_socket(pid, inode, name, facts); err != 0) {
    errno = err;
    return -1;
  }
  if (!facts) facts = facts_from_protocol_name(name);
  write_socket_record(*facts, static_cast<unsigned char*>(buffer));
  return static_cast<int>(SOCKET_RECORD_BYTES);
}

}  // namespace kestrune::core::darwin::linux_impl
