// Captures with real per-process network rates: two child processes talk over loopback TCP and the
// engine, running the real network-statistics tool, reports their rates, totals and subtree sums.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine.h"
#include "eventually.h"
#include "network.h"

namespace kestrune::core {
namespace {

using namespace std::chrono_literals;

// Bytes each child sends before it reports ready; afterwards both keep a trickle going.
constexpr std::size_t kBulkBytes = 256 * 1024;
constexpr std::size_t kTrickleBytes = 2000;

// Async-signal-safe helpers for the forked children (no allocation, raw system calls only).
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_bytes(int fd, std::size_t size) {
  char chunk[8192];
  for (char& c : chunk) c = 'n';
  while (size > 0) {
    const std::size_t part = size < sizeof(chunk) ? size : sizeof(chunk);
    if (!write_all(fd, chunk, part)) return false;
    size -= part;
  }
  return true;
}

bool receive_bytes(int fd, std::size_t size) {
  char chunk[8192];
  while (size > 0) {
    const ssize_t n = ::read(fd, chunk, size < sizeof(chunk) ? size : sizeof(chunk));
    if (n <= 0) return false;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's life: bulk exchange (the acceptor sends first), a ready byte, then a trickle each
// 50 ms in both directions until it is killed.
[[noreturn]] void run_peer(int connection, int ready, bool sends_first) {
  const bool bulk =
      sends_first ? send_bytes(connection, kBulkBytes) && receive_bytes(connection, kBulkBytes)
                  : receive_bytes(connection, kBulkBytes) && send_bytes(connection, kBulkBytes);
  const char byte = bulk ? 'r' : 'x';
  write_all(ready, &byte, 1);
  const timespec pause{0, 50 * 1000 * 1000};
  for (;;) {
    const bool ok =
        sends_first
            ? send_bytes(connection, kTrickleBytes) && receive_bytes(connection, kTrickleBytes)
            : receive_bytes(connection, kTrickleBytes) && send_bytes(connection, kTrickleBytes);
    if (!ok) ::_exit(1);
    ::nanosleep(&pause, nullptr);
  }
}

class NetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { set_nettop_tool_path(KESTRUNE_TEST_NETTOP_TOOL); }

  void TearDown() override {
    for (pid_t pid : {acceptor_, connector_}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    stop_network_monitor();
    set_nettop_tool_path("");
  }

  // Forks the two peers; each creates its own end of the connection after the fork.
  void start_peers() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);

    acceptor_ = ::fork();
    ASSERT_GE(acceptor_, 0);
    if (acceptor_ == 0) {
      const int connection = ::accept(listener, nullptr, nullptr);
      ::close(listener);
      if (connection < 0) ::_exit(1);
      run_peer(connection, ready[1], true);
    }
    connector_ = ::fork();
    ASSERT_GE(connector_, 0);
    if (connector_ == 0) {
      ::close(listener);
      const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::_exit(1);
      }
      run_peer(connection, ready[1], false);
    }
    ::close(listener);
    ::close(ready[1]);
    char bytes[2];
    ASSERT_EQ(receive_all(ready[0], bytes, 2), 2);
    ::close(ready[0]);
    ASSERT_EQ(bytes[0], 'r');
    ASSERT_EQ(bytes[1], 'r');
  }

  static ssize_t receive_all(int fd, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, out + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

  pid_t acceptor_ = -1;
  pid_t connector_ = -1;
};

const ProcessEntry* find(const EngineSnapshot& snapshot, pid_t pid) {
  for (const ProcessEntry& entry : snapshot.processes) {
    if (entry.pid() == pid) return &entry;
  }
  return nullptr;
}

bool measured(const ProcessEntry* entry) {
  return entry != nullptr && entry->network_in_bytes_per_second > 0.0 &&
         entry->network_out_bytes_per_second > 0.0;
}

TEST_F(NetworkEndToEnd, CaptureShowsRatesTotalsAndSubtreeSumsOfTalkingChildren) {
  ASSERT_NO_FATAL_FAILURE(start_peers());
  Engine engine(EngineConfig::default_config());

  // Rates need two frames of the one-second tool: allow a few periods.
  std::optional<EngineSnapshot> snapshot;
  const auto deadline = std::chrono::steady_clock::now() + testing::live_deadline(60s);
  while (std::chrono::steady_clock::now() < deadline) {
    auto captured = engine.snapshot();
    ASSERT_TRUE(captured.has_value()) << captured.error().display();
    if (measured(find(captured.value(), acceptor_)) &&
        measured(find(captured.value(), connector_))) {
      snapshot = std::move(captured).value();
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(snapshot.has_value()) << "no rates for the talking children within 60 s";

  const ProcessEntry* acceptor = find(*snapshot, acceptor_);
  const ProcessEntry* connector = find(*snapshot, connector_);
  const ProcessEntry* self = find(*snapshot, ::getpid());
  ASSERT_NE(self, nullptr);
  for (const ProcessEntry* peer : {acceptor, connector}) {
    SCOPED_TRACE(peer->pid());
    EXPECT_GE(peer->total_network_in_bytes, kBulkBytes);
    EXPECT_GE(peer->total_network_out_bytes, kBulkBytes);
    EXPECT_EQ(peer->ppid, ::getpid());
  }
  // This process holds no traffic of its own; its subtree carries both children.
  const double tolerance = 1e-6;
  EXPECT_GE(self->tree_network_in_bytes_per_second + tolerance,
            acceptor->network_in_bytes_per_second + connector->network_in_bytes_per_second);
  EXPECT_GE(self->tree_network_out_bytes_per_second + tolerance,
            acceptor->network_out_bytes_per_second + connector->network_out_bytes_per_second);
}

}  // namespace
}  // namespace kestrune::core
