// Inspection of one busy process: 500 open descriptors (files and sockets) and 100 threads.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "introspection/inspect.h"

namespace {

// Opens the descriptors and threads, tells the parent, then waits to be killed.
[[noreturn]] void run_busy_child(int ready_fd) {
  // Raises the descriptor limit to 4096 so that the 500 descriptors opened below fit under it; the
  // return value is not checked.
  rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Counts the descriptors this child holds, so the file loop below can top the total up to
  // exactly 500.
  int open_count = 3;  // stdin, stdout, stderr
  for (int i = 0; i < 40; ++i, ++open_count) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(s, 1);
  }
  for (int i = 0; i < 30; ++i, ++open_count) ::socket(AF_INET, SOCK_DGRAM, 0);
  // Each socketpair adds two descriptors, so these 15 iterations add 30.
  for (int i = 0; i < 15; ++i, open_count += 2) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  }
  // The write end of the pipe stays open in the child. By this point the count is 3 + 40 + 30 + 30
  // + 1 = 104.
  ++open_count;  // the ready pipe
  // Opens 396 more files, alternating between two paths by parity. The count starts at 104, which
  // is even, so /dev/null comes first.
  while (open_count < 500) {
    ::open(open_count % 2 ? "/etc/hostname" : "/dev/null", O_RDONLY);
    ++open_count;
  }
  // 99 detached sleeping threads plus the main thread give the 100 threads.
  for (int i = 0; i < 99; ++i) {
    std::thread([] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
  }
  const char byte = 1;
  // The byte goes out only after every descriptor and thread exists, so the parent never inspects
  // a half-built child.
  if (::write(ready_fd, &byte, 1) != 1) std::_Exit(1);
  for (;;) ::pause();
}

// With `cold_tables`, each inspection starts after the socket tables have gone stale, so it
// includes reading them.
void inspect_busy_child(benchmark::State& state, bool cold_tables) {
  int ready[2];
  if (::pipe(ready) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    run_busy_child(ready[1]);
  }
  ::close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) {
    state.SkipWithError("child did not start");
    return;
  }
  ::close(ready[0]);

  std::size_t files = 0;
  std::size_t threads = 0;
  for (auto _ : state) {
    if (cold_tables) {
      state.PauseTiming();
      // The pause is excluded from timing, so only the inspection, including its table reads, is
      // measured.
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      state.ResumeTiming();
    }
    auto inspection = kestrune::core::inspect_process(child, 0);
    // Only the last iteration's sizes reach the counters, which should show about 500 and 100.
    files = inspection.files.value.size();
    threads = inspection.threads.value.threads.size();
    benchmark::DoNotOptimize(inspection);
  }
  state.counters["descriptors"] = static_cast<double>(files);
  state.counters["threads"] = static_cast<double>(threads);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}
void BM_InspectProcess(benchmark::State& state) {
  inspect_busy_child(state, false);
}
void BM_InspectProcessColdSocketTables(benchmark::State& state) {
  inspect_busy_child(state, true);
}
BENCHMARK(BM_InspectProcess)->Unit(benchmark::kMillisecond);
// The iteration count is fixed because each iteration also spends 120 ms paused.
BENCHMARK(BM_InspectProcessColdSocketTables)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
