/*
 * Tests list_sockets and the socket entries of list_open_files against a child holding one socket
 * of each kind: a TCP listener and a client connected to it, an unbound UDP socket, an IPv6
 * listener, a bound and an unnamed Unix socket, and a netlink socket. The child writes its
 * descriptor numbers and ports as one space-separated line, which the parent reads back into a
 * SocketChild in the same field order. Each socket must get the same description from both
 * listings, and the two listings must agree on how many sockets there are.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "introspection/files.h"
#include "introspection/network.h"
#include "introspection_child.h"

namespace kestrune::core {
namespace {

// Aborts the child on a failed setup step, so it never reports descriptor numbers for sockets it
// did not set up.
void check(bool ok) {
  if (!ok) std::abort();
}

// The zero-filled address leaves port 0, so the kernel picks a free port; an IPv6 bind failure
// returns -1 so the test can skip that case, while any IPv4 failure aborts.
int listen_on(int family, const char* address) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  check(fd >= 0);
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  } else {
    // IPV6_V6ONLY keeps the listener to IPv6 only.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &addr.sin6_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
  }
  check(::listen(fd, 4) == 0);
  return fd;
}

// Reads back the kernel-chosen port in host order; any family other than AF_INET is read as IPv6.
int local_port(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  check(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0);
  return addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

// The sockets a child holds, by descriptor number, and the facts the test needs to check them.
struct SocketChild {
  // -1 marks a socket the child did not open; the ports are the kernel-chosen numbers.
  int listener = -1, listener_port = 0;
  int client = -1, client_port = 0;
  int udp = -1;
  int listener6 = -1;
  int unix_bound = -1;
  int unix_pair = -1;
  int netlink = -1;
};

TEST(SocketsTest, ListsAndDescribesEachKindOfSocket) {
  const std::string unix_path = std::filesystem::temp_directory_path() /
                                ("kestrune-sock-" + std::to_string(::getpid()) + ".sock");
  // bind fails on an existing path, so a socket file left by an earlier run is removed first.
  std::filesystem::remove(unix_path);
  testing::TestChild child([&] {
    SocketChild s;
    s.listener = listen_on(AF_INET, "127.0.0.1");
    s.listener_port = local_port(s.listener);
    s.client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(s.listener_port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // On loopback the connect completes while the accepted end waits in the listener's backlog,
    // never accepted.
    check(::connect(s.client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
    s.client_port = local_port(s.client);
    s.udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    s.listener6 = listen_on(AF_INET6, "::1");
    s.unix_bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", unix_path.c_str());
    check(::bind(s.unix_bound, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0);
    int pair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    s.unix_pair = pair[0];
    s.netlink = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    std::ostringstream out;
    out << s.listener << ' ' << s.listener_port << ' ' << s.client << ' ' << s.client_port << ' '
        << s.udp << ' ' << s.listener6 << ' ' << s.unix_bound << ' ' << s.unix_pair << ' '
        << s.netlink;
    return out.str();
  });
  SocketChild s;
  std::istringstream(child.result()) >> s.listener >> s.listener_port >> s.client >>
      s.client_port >> s.udp >> s.listener6 >> s.unix_bound >> s.unix_pair >> s.netlink;
  const std::string lp = std::to_string(s.listener_port);
  const std::string cp = std::to_string(s.client_port);

  const auto [files, files_status] = list_open_files(child.pid());
  const auto [sockets, sockets_status] = list_sockets(child.pid());
  // Removed only after both listings, which must still see the bound path.
  std::filesystem::remove(unix_path);
  ASSERT_TRUE(files_status.is_complete()) << files_status.message;
  ASSERT_TRUE(sockets_status.is_complete()) << sockets_status.message;

  const struct {
    const char* name;
    int fd;
    std::string description;
  } cases[] = {
      {"tcp listener", s.listener,
       "tcp/4 \u00B7 127.0.0.1:" + lp + " \u2192 0.0.0.0:0 \u00B7 listen"},
      {"established", s.client,
       "tcp/4 \u00B7 127.0.0.1:" + cp + " \u2192 127.0.0.1:" + lp + " \u00B7 established"},
      {"unbound udp", s.udp, "udp/4 \u00B7 0.0.0.0 \u00B7 state=0"},
      {"ipv6 tcp", s.listener6, "tcp/6 \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 listen"},
      {"bound unix", s.unix_bound, "unix \u00B7 " + unix_path + " \u00B7 \u2014"},
      {"unnamed unix", s.unix_pair, "unix \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 \u2014"},
      {"netlink", s.netlink, "ip/? \u00B7 \u2014:0 \u2192 \u2014:0 \u00B7 kind=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // listener6 is -1 when listen_on could not bind to the IPv6 loopback.
    if (c.fd < 0) continue;  // IPv6 is switched off on this machine
    const auto it =
        std::find_if(files.begin(), files.end(), [&](const auto& e) { return e.fd == c.fd; });
    ASSERT_NE(it, files.end());
    EXPECT_EQ(it->fd_type, "socket");
    EXPECT_EQ(it->description, c.description);
    // At least one match rather than exactly one: the socketpair's other end also stays open in
    // the child and gives the same unnamed Unix description.
    const auto listed = std::count_if(sockets.begin(), sockets.end(), [&](const SocketEndpoint& e) {
      return socket_description(e) == c.description;
    });
    EXPECT_GE(listed, 1);
  }

  // Picked by state and local port, since the listener shares the client's remote port.
  const auto client = std::find_if(sockets.begin(), sockets.end(), [&](const SocketEndpoint& e) {
    return e.connection_state == "established" && e.local_port == s.client_port;
  });
  ASSERT_NE(client, sockets.end());
  EXPECT_EQ(client->remote_port, s.listener_port);
  EXPECT_EQ(client->remote_address, "127.0.0.1");
  // Both ends of the client must come from what was read, not be estimated.
  EXPECT_FALSE(client->local_estimated);
  EXPECT_FALSE(client->remote_estimated);
  // Every socket descriptor of the child is listed: the seven above, and the accepted end is
  // still in the listener's queue, so not a descriptor.
  const auto socket_fds = std::count_if(files.begin(), files.end(),
                                        [](const auto& e) { return e.fd_type == "socket"; });
  // The two listings must count the same sockets, so neither drops nor adds one.
  EXPECT_EQ(static_cast<std::size_t>(socket_fds), sockets.size());
}

TEST(SocketsTest, ZeroPidAndEndedProcess) {
  // Pid 0 and an ended child get the same statuses as list_open_files gives.
  EXPECT_EQ(list_sockets(0).second, IntrospectionStatus::not_found());
  testing::TestChild child([] { return std::string(); });
  const pid_t pid = child.pid();
  child.end();
  EXPECT_EQ(list_sockets(pid).second, IntrospectionStatus::terminated());
}

}  // namespace
}  // namespace kestrune::core
