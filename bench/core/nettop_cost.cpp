// CPU cost of the network-statistics tool beside many open TCP connections: the tool runs at a
// one-second period for a fixed number of frames while this process holds loopback connections
// with a little traffic on each; the tool's own CPU time comes from its rusage when it exits.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// A setting from the environment, or its default.
std::string setting(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

// The tool beside the core library in the build's bundle, found from this binary's folder.
std::string default_tool() {
  char exe[4096];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string dir = length > 0 ? std::string(exe, static_cast<std::size_t>(length)) : ".";
  dir.erase(dir.rfind('/'));
  return dir + "/../bundle/Frameworks/kestrune_core.framework/nettop";
}

// `count` connected loopback pairs held by this process, with a trickle of traffic on each.
class LoopbackConnections {
 public:
  explicit LoopbackConnections(int count) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
        ::listen(listener, count) ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length)) {
      throw std::runtime_error("cannot listen on loopback");
    }
    for (int i = 0; i < count; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot connect on loopback");
      }
      const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      pairs_.emplace_back(client, server);
    }
    ::close(listener);
    traffic_ = std::thread([this] { trickle(); });
  }

  ~LoopbackConnections() {
    stop_ = true;
    traffic_.join();
    for (auto [client, server] : pairs_) {
      ::close(client);
      ::close(server);
    }
  }

 private:
  void trickle() {
    char data[256] = {};
    while (!stop_) {
      for (auto [client, server] : pairs_) {
        (void)::send(client, data, 64, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (::recv(server, data, sizeof(data), 0) > 0) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::vector<std::pair<int, int>> pairs_;
  std::atomic<bool> stop_{false};
  std::thread traffic_;
};

// Runs the tool for `frames` frames at one second, draining its output; returns its CPU seconds.
double run_tool(const std::string& tool, int frames, std::size_t& rows_read) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::vector<std::string> args = {
      tool, "-P", "-x", "-J", "bytes_in,bytes_out", "-L", std::to_string(frames), "-s", "1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    throw std::runtime_error("cannot start " + tool);
  }
  char buffer[65536];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof(buffer))) > 0;) {
    for (ssize_t i = 0; i < n; ++i) rows_read += buffer[i] == '\n' ? 1 : 0;
  }
  ::close(ends[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_NettopCost(benchmark::State& state) {
  const std::string tool = setting("KESTRUNE_NETTOP", default_tool());
  const int seconds = std::stoi(setting("KESTRUNE_NETTOP_SECONDS", "20"));
  const int connections = std::stoi(setting("KESTRUNE_NETTOP_CONNECTIONS", "200"));
  const int frames = seconds + 1;  // frames come at 0, 1, ..., seconds
  for (auto _ : state) {
    LoopbackConnections held(connections);
    std::size_t lines = 0;
    const auto begin = std::chrono::steady_clock::now();
    const double cpu = run_tool(tool, frames, lines);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    state.SetIterationTime(wall.count());
    state.counters["frames"] = frames;
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / frames;
    state.counters["nettop_cpu_share"] = cpu / wall.count() * 100.0;
  }
}
BENCHMARK(BM_NettopCost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
