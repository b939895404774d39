// Cost of finding which processes hold the TCP sockets, beside many sleeping processes and a churn
// of short loopback connections: each frame dumps the counters and asks the tracker for the
// holders, the way the network-statistics tool does once a second. The churn comes from two child
// processes (one accepts, answers and closes; the other connects, sends, reads, holds the
// connection open KESTRUNE_HOLDERS_HOLD_MS, default 20, and closes), or,
// with the second argument set, from a new child process for every connection, as a shell loop of
// short-lived clients would make. Reported per frame: the time of the dump and the lookup (the
// benchmark's time, and the median frame's), the full walks of every process's descriptors, the
// searches that compared the descriptor count of every process, and the share of the sockets with
// traffic whose holder was found.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "byte_ledger.h"
#include "process_sockets.h"
#include "tcp_counters.h"

namespace {

using kestrune::nettop::ByteLedger;
using kestrune::nettop::ProcessSocketTracker;
using kestrune::nettop::TcpCounterSource;

// A child process that runs `body` and dies with this process.
pid_t spawn_child(void (*body)(int), int argument) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    body(argument);
    ::_exit(0);
  }
  return pid;
}

void sleep_forever(int) {
  for (;;) ::pause();
}

// Ends and reaps the given children.
void end_children(std::vector<pid_t>& children) {
  for (const pid_t pid : children) ::kill(pid, SIGKILL);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  children.clear();
}

int listen_on_loopback(sockaddr_in& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
      ::listen(listener, 128) ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length)) {
    throw std::runtime_error("cannot listen on loopback");
  }
  return listener;
}

int g_listener = -1;
sockaddr_in g_address{};

// Accepts, reads a request, answers and closes, for ever.
void serve(int) {
  char data[512];
  for (;;) {
    const int peer = ::accept(g_listener, nullptr, nullptr);
    if (peer < 0) continue;
    if (::recv(peer, data, sizeof(data), 0) > 0) (void)::send(peer, data, 256, MSG_NOSIGNAL);
    ::close(peer);
  }
}

int g_hold_ms = 0;

// One short connection: connect, send, read the answer, hold it open a little, close.
void connect_once() {
  char data[512] = {};
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return;
  if (::connect(client, reinterpret_cast<const sockaddr*>(&g_address), sizeof(g_address)) == 0 &&
      ::send(client, data, 128, MSG_NOSIGNAL) > 0) {
    (void)::recv(client, data, sizeof(data), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g_hold_ms));
  ::close(client);
}

// Makes `per_second` short connections a second, each from this process or, with `fork_each`
// (the sign of the argument), from a child of its own.
void churn(int argument) {
  const bool fork_each = argument < 0;
  const int per_second = fork_each ? -argument : argument;
  const auto pause = std::chrono::microseconds(1000000 / per_second);
  for (;;) {
    if (fork_each) {
      const pid_t child = ::fork();
      if (child == 0) {
        connect_once();
        ::_exit(0);
      }
      if (child > 0) ::waitpid(child, nullptr, 0);
    } else {
      connect_once();
    }
    std::this_thread::sleep_for(pause);
  }
}

int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::stoi(value) : fallback;
}

// Arguments: extra sleeping processes, and whether each connection comes from a new process.
void BM_HolderLookup(benchmark::State& state) {
  const int sleepers = static_cast<int>(state.range(0));
  const bool fork_each = state.range(1) != 0;
  const int per_second = setting("KESTRUNE_HOLDERS_CONNECTIONS_PER_SECOND", 50);
  const auto period = std::chrono::milliseconds(setting("KESTRUNE_HOLDERS_PERIOD_MS", 250));
  g_hold_ms = setting("KESTRUNE_HOLDERS_HOLD_MS", 20);
  std::vector<pid_t> children;
  for (int i = 0; i < sleepers; ++i) children.push_back(spawn_child(sleep_forever, 0));
  g_listener = listen_on_loopback(g_address);
  children.push_back(spawn_child(serve, 0));
  children.push_back(spawn_child(churn, fork_each ? -per_second : per_second));

  TcpCounterSource source;
  ProcessSocketTracker tracker;
  const ByteLedger ledger;
  std::size_t frames = 0;
  std::size_t with_traffic = 0;
  std::size_t attributed = 0;
  std::vector<double> frame_ms;
  // The first frame's walk of every process is the same for every way of looking up holders.
  if (const auto tcp = source.dump()) tracker.collect(*tcp, ledger);
  const std::size_t walks_before = tracker.full_walks();
  const std::size_t checks_before = tracker.count_checks();
  for (auto _ : state) {
    std::this_thread::sleep_for(period);
    const auto begin = std::chrono::steady_clock::now();
    const auto tcp = source.dump();
    if (!tcp) {
      state.SkipWithError("sock_diag refused the dump");
      break;
    }
    const auto sample = tracker.collect(*tcp, ledger, [&source] { return source.listed_inodes(); });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    state.SetIterationTime(took.count());
    frame_ms.push_back(took.count() * 1000.0);
    std::unordered_set<std::uint64_t> held;
    for (const auto& process : sample) {
      for (const auto& [inode, bytes] : process.sockets) held.insert(inode);
    }
    for (const auto& [inode, bytes] : *tcp) {
      if (bytes.received == 0 && bytes.acked == 0) continue;
      ++with_traffic;
      attributed += held.count(inode);
    }
    ++frames;
  }
  end_children(children);
  ::close(g_listener);
  const auto per_frame = [&](std::size_t count) {
    return frames > 0 ? static_cast<double>(count) / static_cast<double>(frames) : 0.0;
  };
  // The time of a frame without a full walk: the mean (the benchmark's time) holds the periodic
  // walk.
  if (!frame_ms.empty()) {
    std::nth_element(frame_ms.begin(), frame_ms.begin() + frame_ms.size() / 2, frame_ms.end());
    state.counters["median_frame_ms"] = frame_ms[frame_ms.size() / 2];
  }
  state.counters["full_walks_per_frame"] = per_frame(tracker.full_walks() - walks_before);
  state.counters["count_checks_per_frame"] = per_frame(tracker.count_checks() - checks_before);
  state.counters["attributed_share"] =
      with_traffic > 0 ? static_cast<double>(attributed) / static_cast<double>(with_traffic) : 1;
}
BENCHMARK(BM_HolderLookup)
    ->ArgsProduct({{0, 5000}, {0, 1}})
    ->ArgNames({"sleepers", "new_process_per_connection"})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
