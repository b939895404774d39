/*
 * Tests parse_socket_info and socket_description on hand-built socket records, the protocol
 * labels, and the Linux path that parses the kernel's socket tables into a SocketTable and writes
 * each entry back as a SOCKET_RECORD_BYTES record. Record puts fields at the darwin::socket_fdinfo
 * offsets, so each case fixes the field layout and the output text together. Records written from
 * the tables go through the same parser, so both sources are held to one description format.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "introspection/proc.h"
#include "introspection/socket_parse.h"
#include "platform/darwin_api.h"
#include "platform/linux/socket_calls.h"

namespace kestrune::core {
namespace {

namespace sf = darwin::socket_fdinfo;
namespace linux_impl = darwin::linux_impl;

// Builds one socket record of `size` bytes.
struct Record {
  // Zero-filled, so every field a case does not set reads as 0.
  std::vector<unsigned char> bytes;
  explicit Record(std::size_t size) : bytes(size, 0) {}
  template <typename T>
  Record& put(std::size_t offset, T value) {
    // A field that does not fit is skipped without error, so short records are built with the same
    // chain; the 343-byte case relies on this.
    if (offset + sizeof value <= bytes.size())
      std::memcpy(bytes.data() + offset, &value, sizeof value);
    return *this;
  }
  Record& bytes_at(std::size_t offset, std::vector<unsigned char> data) {
    // Copies only what fits before the end; `offset` must not exceed the record size.
    std::memcpy(bytes.data() + offset, data.data(), std::min(data.size(), bytes.size() - offset));
    return *this;
  }
  // Sets the three fields that choose how the rest of the record is read.
  Record& inet(std::int32_t kind, std::int32_t protocol, std::int32_t family) {
    return put<std::int32_t>(sf::SOI_KIND, kind)
        .put<std::int32_t>(sf::SOI_PROTOCOL, protocol)
        .put<std::int32_t>(sf::SOI_FAMILY, family);
  }
  // A port as the record holds it: 16 bits in network order.
  Record& port(std::size_t offset, std::uint16_t value) {
    // The port's two bytes go in high byte first and the resulting 16-bit value is stored in a
    // 32-bit field; e.g. 8080 is 0x1F90 and becomes bytes 0x1F, 0x90.
    const unsigned char be[2] = {static_cast<unsigned char>(value >> 8),
                                 static_cast<unsigned char>(value)};
    std::uint16_t raw;
    std::memcpy(&raw, be, 2);
    return put<std::int32_t>(offset, raw);
  }
};

std::string describe(const Record& r) {
  const auto endpoint = parse_socket_info(r.bytes);
  return endpoint ? socket_description(*endpoint) : "<none>";
}

TEST(SocketParseTest, ParsesRecordsOfEachKindAndLength) {
  // A record under 344 bytes is rejected; one of 344 bytes parses but has no room for the TCP
  // state, so it reads "unknown"; a port field outside 0 to 65535 is dropped and only the address
  // is shown; a Unix path ends at its first zero or at the record's end; an unknown kind falls
  // back to "ip/?" and "kind=N".
  const struct {
    const char* name;
    Record record;
    std::string expected;
  } cases[] = {
      {"343 bytes are too short", Record(343).inet(2, 6, 2), "<none>"},
      {"tcp listener, 348 bytes",
       Record(348)
           .inet(2, 6, 2)
           .put<std::uint8_t>(sf::INSI_VFLAG, 1)
           .bytes_at(sf::INSI_LADDR4, {127, 0, 0, 1})
           .port(sf::INSI_LPORT, 8080)
           .put<std::int32_t>(sf::TCPSI_STATE, 1),
       "tcp/4 \u00B7 127.0.0.1:8080 \u2192 0.0.0.0:0 \u00B7 listen"},
      {"tcp, 344 bytes: no room for the state",
       Record(344)
           .inet(2, 6, 2)
           .put<std::uint8_t>(sf::INSI_VFLAG, 1)
           .bytes_at(sf::INSI_LADDR4, {10, 0, 0, 2})
           .port(sf::INSI_LPORT, 5000)
           .bytes_at(sf::INSI_FADDR4, {1, 2, 3, 4})
           .port(sf::INSI_FPORT, 443),
       "tcp/4 \u00B7 10.0.0.2:5000 \u2192 1.2.3.4:443 \u00B7 unknown"},
      {"unbound udp",
       Record(348)
           .inet(1, 17, 2)
           .put<std::uint8_t>(sf::INSI_VFLAG, 1)
           .put<std::int16_t>(sf::SOI_STATE, 0),
       "udp/4 \u00B7 0.0.0.0 \u00B7 state=0"},
      {"udp with a negative state",
       Record(344)
           .inet(1, 17, 2)
           .put<std::uint8_t>(sf::INSI_VFLAG, 1)
           .port(sf::INSI_LPORT, 53)
           .put<std::int16_t>(sf::SOI_STATE, -2),
       "udp/4 \u00B7 0.0.0.0:53 \u2192 0.0.0.0:0 \u00B7 state=-2"},
      {"ipv6 tcp",
       Record(348)
           .inet(2, 6, 30)
           .put<std::uint8_t>(sf::INSI_VFLAG, 2)
           .put<std::int32_t>(sf::TCPSI_STATE, 4),
       "tcp/6 \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 established"},
      {"port field out of range",
       Record(348)
           .inet(2, 6, 2)
           .put<std::uint8_t>(sf::INSI_VFLAG, 1)
           .put<std::int32_t>(sf::INSI_LPORT, 70000)
           .put<std::int32_t>(sf::INSI_FPORT, -1)
           .put<std::int32_t>(sf::TCPSI_STATE, 0),
       "tcp/4 \u00B7 0.0.0.0 \u00B7 closed"},
      {"unix bound",
       Record(400).inet(3, 0, 1).bytes_at(sf::UNSI_PATH, {'/', 'v', 'a', 'r', '/', 'x', 0, 'z'}),
       "unix \u00B7 /var/x \u00B7 \u2014"},
      {"unix path running to the end",
       Record(344).inet(3, 0, 1).bytes_at(sf::UNSI_PATH, std::vector<unsigned char>(62, 'a')),
       "unix \u00B7 " + std::string(62, 'a') + " \u00B7 \u2014"},
      {"unix unnamed", Record(344).inet(3, 0, 1),
       "unix \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 \u2014"},
      {"kernel control kind", Record(344).inet(6, 2, 32),
       "ip/? \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 kind=6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.record), c.expected);
  }
}

TEST(SocketParseTest, LabelsProtocolAndFamily) {
  // Protocols 6 and 17 with families 2 and 30 give tcp or udp with /4 or /6; protocol 0 with
  // family 1 gives "ip/unix", and an unknown family gives "ip/?".
  EXPECT_EQ(protocol_label(6, 2), "tcp/4");
  EXPECT_EQ(protocol_label(17, 30), "udp/6");
  EXPECT_EQ(protocol_label(0, 1), "ip/unix");
  EXPECT_EQ(protocol_label(2, 32), "ip/?");
}

TEST(SocketParseTest, DescriptionWithoutPortButWithAddressDropsTheRemoteSide) {
  // With both ports 0 but a local address set, the description shows only the local address and
  // state, no arrow.
  SocketEndpoint endpoint{"udp/6", "::", 0, false, "\u2014", 0, false, "state=0"};
  EXPECT_EQ(socket_description(endpoint), "udp/6 \u00B7 :: \u00B7 state=0");
}

// The socket tables as the kernel prints them, read by the Linux stand-in.
TEST(SocketTableTest, ParsesInetAndUnixTables) {
  // The row with inode 0 and the line that does not parse must both be left out of the table.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "1001 1 0 100 0 0 10 0\n"
      "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 "
      "1002 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:C351 0100007F:1F90 06 00000000:00000000 03:00000000 00000000     0        0 "
      "0 3 0\n"
      "   3: garbage line\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 "
      "00:00000000 00000000     0        0 2001 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:1F91 0000000000000000FFFF00000100007F:D000 01 "
      "00000000:00000000 "
      "00:00000000 00000000     0        0 2002 1 0\n";
  // The UDP rows start from sl 100, so parsing must not assume row numbers start at 0.
  const std::string udp =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode ref pointer drops\n"
      "  100: 00000000:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 "
      "3001 2 0 0\n"
      "  101: 0100007F:0036 0100007F:0035 01 00000000:00000000 00:00000000 00000000     0        0 "
      "3002 2 0 0\n";
  // The first path holds a space and must be kept whole; the row without a path is an unnamed
  // socket; the abstract name is kept as given.
  const std::string unix_text =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000081ebe159: 00000002 00000000 00010000 0001 01  4001 /run/a dir/x.sock\n"
      "00000000e447c520: 00000003 00000000 00000000 0001 03  4002\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01  4003 @abstract\n";
  // One table keyed by inode collects all four parses; the bool arguments tell TCP from UDP and
  // IPv6 from IPv4.
  linux_impl::SocketTable table;
  linux_impl::parse_inet_table(tcp, true, false, table);
  linux_impl::parse_inet_table(tcp6, true, true, table);
  linux_impl::parse_inet_table(udp, false, false, table);
  linux_impl::parse_unix_table(unix_text, table);

  const struct {
    std::uint64_t inode;
    std::string expected;
  } cases[] = {
      {1001, "tcp/4 \u00B7 127.0.0.1:8080 \u2192 0.0.0.0:0 \u00B7 listen"},
      {1002, "tcp/4 \u00B7 127.0.0.1:50000 \u2192 127.0.0.1:8080 \u00B7 established"},
      {2001, "tcp/6 \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 listen"},
      {2002, "tcp/6 \u00B7 127.0.0.1:8081 \u2192 127.0.0.1:53248 \u00B7 established"},
      {3001, "udp/4 \u00B7 0.0.0.0:53 \u2192 0.0.0.0:0 \u00B7 state=0"},
      {3002, "udp/4 \u00B7 127.0.0.1:54 \u2192 127.0.0.1:53 \u00B7 state=2"},
      {4001, "unix \u00B7 /run/a dir/x.sock \u00B7 \u2014"},
      {4002, "unix \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 \u2014"},
      {4003, "unix \u00B7 @abstract \u00B7 \u2014"},
  };
  // Inode 0 (a socket without owner) and the garbage line are skipped.
  EXPECT_EQ(table.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inode);
    const auto it = table.find(c.inode);
    ASSERT_NE(it, table.end());
    // Each entry is written into a fresh zeroed buffer of the record size the parser accepts.
    std::vector<unsigned char> record(linux_impl::SOCKET_RECORD_BYTES);
    linux_impl::write_socket_record(it->second, record.data());
    const auto endpoint = parse_socket_info(record);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(socket_description(*endpoint), c.expected);
  }
}

// Builds facts from a protocol name alone, for a socket found in no table; UNIX-STREAM reads like
// UNIX, and NETLINK or an empty name falls back to "ip/?" with kind 0.
TEST(SocketTableTest, UnlistedSocketsTakeTheirProtocolName) {
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"UDP", "udp/4 \u00B7 0.0.0.0 \u00B7 state=0"},
      {"TCP", "tcp/4 \u00B7 0.0.0.0 \u00B7 closed"},
      {"TCPv6", "tcp/6 \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 closed"},
      {"UNIX", "unix \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 \u2014"},
      {"UNIX-STREAM", "unix \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 \u2014"},
      {"NETLINK", "ip/? \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 kind=0"},
      {"", "ip/? \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 kind=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> record(linux_impl::SOCKET_RECORD_BYTES);
    linux_impl::write_socket_record(linux_impl::facts_from_protocol_name(c.name), record.data());
    // Dereferenced without a check, so every name, even an empty one, must yield a record the
    // parser accepts.
    EXPECT_EQ(socket_description(*parse_socket_info(record)), c.expected);
  }
}

TEST(SocketTableTest, MapsLinuxTcpStatesToTheMacOSNumbering) {
  // Linux state numbers are renumbered before naming; both 3 and 12 map to "syn_received".
  const std::pair<int, const char*> cases[] = {
      {1, "established"}, {2, "syn_sent"},  {3, "syn_received"}, {4, "fin_wait_1"},
      {5, "fin_wait_2"},  {6, "time_wait"}, {7, "closed"},       {8, "close_wait"},
      {9, "last_ack"},    {10, "listen"},   {11, "closing"},     {12, "syn_received"}};
  for (const auto& [linux_state, name] : cases) {
    SCOPED_TRACE(linux_state);
    EXPECT_EQ(tcp_state_name(linux_impl::tsi_state_from_linux(linux_state)), name);
  }
}

}  // namespace
}  // namespace kestrune::core
