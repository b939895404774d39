/*
 * Decodes one socket-information answer by reading fixed offsets of the record, then formats an
 * endpoint as one line of text. Internet and TCP records yield IPv4 addresses and ports, and
 * local-domain records yield a path. Any other kind yields dashes, with the kind number as its
 * state.
 */
#include "introspection/socket_parse.h"

#include <cstring>

#include "introspection/proc.h"
#include "platform/darwin_api.h"

namespace kestrune::core {
namespace {

namespace sf = darwin::socket_fdinfo;

constexpr std::size_t MIN_RECORD_BYTES = 344;
constexpr const char* EM_DASH = "\u2014";

template <typename T>
T read_at(std::span<const unsigned char> bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string dotted(std::span<const unsigned char> bytes, std::size_t offset) {
  return std::to_string(bytes[offset]) + "." + std::to_string(bytes[offset + 1]) + "." +
         std::to_string(bytes[offset + 2]) + "." + std::to_string(bytes[offset + 3]);
}

// A port field: a 16-bit network-order value when it lies in 0..65535, else 0.
std::uint16_t port_from_field(std::int32_t field) {
  if (field < 0 || field > 65535) return 0;
  // The low 16 bits are taken in memory order and read as big-endian. On a little-endian host,
  // field bytes 0x1F 0x90 therefore give 8080.
  const auto raw = static_cast<std::uint16_t>(field);
  unsigned char b[2];
  std::memcpy(b, &raw, 2);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

}  // namespace

std::string protocol_label(std::int32_t protocol, std::int32_t family) {
  std::string label = protocol == 6 ? "tcp" : protocol == 17 ? "udp" : "ip";
  label += "/";
  label += family == 1 ? "unix" : family == 2 ? "4" : family == 30 ? "6" : "?";
  return label;
}

std::optional<SocketEndpoint> parse_socket_info(std::span<const unsigned char> bytes) {
  // Shorter answers lack the fixed fields read below, so they give no endpoint instead of reading
  // out of range.
  if (bytes.size() < MIN_RECORD_BYTES) return std::nullopt;
  const auto kind = read_at<std::int32_t>(bytes, sf::SOI_KIND);
  const auto family = read_at<std::int32_t>(bytes, sf::SOI_FAMILY);
  const auto protocol = read_at<std::int32_t>(bytes, sf::SOI_PROTOCOL);
  const auto so_state = read_at<std::int16_t>(bytes, sf::SOI_STATE);
  SocketEndpoint endpoint;
  endpoint.protocol = protocol_label(protocol, family);
  if (kind == sf::SOCKINFO_IN || kind == sf::SOCKINFO_TCP) {
    const auto vflag = bytes[sf::INSI_VFLAG];
    // The four-byte address fields are read only when bit 0 of the flag is set; otherwise the
    // addresses are dashes and both ports stay 0.
    if ((vflag & 0x1) == 0) {
      endpoint.local_address = EM_DASH;
      endpoint.remote_address = EM_DASH;
    } else {
      endpoint.local_address = dotted(bytes, sf::INSI_LADDR4);
      endpoint.remote_address = dotted(bytes, sf::INSI_FADDR4);
      endpoint.local_port = port_from_field(read_at<std::int32_t>(bytes, sf::INSI_LPORT));
      endpoint.remote_port = port_from_field(read_at<std::int32_t>(bytes, sf::INSI_FPORT));
    }
    if (kind == sf::SOCKINFO_TCP) {
      // The TCP state is read only when the answer reaches its field.
      endpoint.connection_state =
          bytes.size() >= sf::TCPSI_STATE + 4
              ? tcp_state_name(read_at<std::int32_t>(bytes, sf::TCPSI_STATE))
              : "unknown";
    } else {
      endpoint.connection_state = "state=" + std::to_string(so_state);
    }
    return endpoint;
  }
  if (kind == sf::SOCKINFO_UN) {
    endpoint.protocol = "unix";
    // The path runs to the first zero byte or the end of the answer; an empty path becomes a dash.
    std::string path = utf8_text_until_nul(bytes.subspan(sf::UNSI_PATH));
    endpoint.local_address = path.empty() ? EM_DASH : std::move(path);
    endpoint.remote_address = EM_DASH;
    endpoint.connection_state = EM_DASH;
    return endpoint;
  }
  endpoint.local_address = EM_DASH;
  endpoint.remote_address = EM_DASH;
  endpoint.connection_state = "kind=" + std::to_string(kind);
  return endpoint;
}

std::string socket_description(const SocketEndpoint& e) {
  constexpr const char* SEP = " \u00B7 ";
  if (e.local_port == 0 && e.local_address != EM_DASH) {
    return e.protocol + SEP + e.local_address + SEP + e.connection_state;
  }
  return e.protocol + SEP + e.local_address + ":" + std::to_string(e.local_port) + " \u2192 " +
         e.remote_address + ":" + std::to_string(e.remote_port) + SEP + e.connection_state;
}

}  // namespace kestrune::core
