// A steady-state snapshot of every process of the machine, against the bare procfs reads it
// cannot avoid (stat and status of every pid) and against running ps for the same facts.
// Every benchmark reports the processes it covered as the counter "processes" (the mean over its
// iterations, as the count moves while it runs), the divisor for a figure per process.
// BM_EngineSnapshot is the capture alone (network stage off): no wire encoding, no bridge, no app;
// its CPU time is that of the whole benchmark process, every thread of the capture included.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "platform/linux/procfs.h"

extern char** environ;

namespace {

void BM_EngineSnapshot(benchmark::State& state) {
  kestrune::core::EngineConfig config;
  config.network_enabled = false;
  kestrune::core::Engine engine(config);
  // The first capture fills the static-facts cache, as the first poll of the app does.
  if (!engine.snapshot()) {
    state.SkipWithError("snapshot failed");
    return;
  }
  double processes = 0;
  for (auto _ : state) {
    auto snapshot = engine.snapshot();
    if (!snapshot) {
      state.SkipWithError("snapshot failed");
      return;
    }
    processes += static_cast<double>(snapshot.value().processes.size());
  }
  state.counters["processes"] = benchmark::Counter(processes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EngineSnapshot)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
// Fixed numbers of captures, for an instruction counter (valgrind --tool=callgrind): two runs that
// differ only in the count (2 and 6) give the cost of 4 steady-state captures by difference,
// without the first capture and the benchmark's own setup.
BENCHMARK(BM_EngineSnapshot)->Iterations(2)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_EngineSnapshot)->Iterations(6)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// CPU seconds this process has used so far, user and system apart.
struct CpuSeconds {
  double user = 0;
  double system = 0;
};
CpuSeconds process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A capture every `pause` milliseconds, as the app polls, so the machine starts processes and
// threads between two captures as it does between two refreshes (a back-to-back loop sees far
// fewer). A fixed number of polls: two runs that differ only in it (10 and 30) give the cost of
// 20 polls by difference under an outside counter (perf stat, strace -c), without the first
// capture. Counters: "user_us" and "sys_us" per poll of the whole process.
void BM_EngineSnapshotPaced(benchmark::State& state) {
  kestrune::core::EngineConfig config;
  config.network_enabled = false;
  kestrune::core::Engine engine(config);
  if (!engine.snapshot()) {
    state.SkipWithError("snapshot failed");
    return;
  }
  const auto pause = std::chrono::milliseconds(state.range(0));
  double processes = 0;
  CpuSeconds used;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(pause);
    const CpuSeconds before = process_cpu_seconds();
    state.ResumeTiming();
    auto snapshot = engine.snapshot();
    state.PauseTiming();
    const CpuSeconds after = process_cpu_seconds();
    state.ResumeTiming();
    if (!snapshot) {
      state.SkipWithError("snapshot failed");
      return;
    }
    used.user += after.user - before.user;
    used.system += after.system - before.system;
    processes += static_cast<double>(snapshot.value().processes.size());
  }
  state.counters["processes"] = benchmark::Counter(processes, benchmark::Counter::kAvgIterations);
  state.counters["user_us"] =
      benchmark::Counter(used.user * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["sys_us"] =
      benchmark::Counter(used.system * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EngineSnapshotPaced)
    ->ArgName("pause_ms")
    ->Arg(1000)
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_EngineSnapshotPaced)
    ->ArgName("pause_ms")
    ->Arg(1000)
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// Parsing every process's stat line, read once beforehand: the user-space share of a poll's stat
// reads.
void BM_ParseStat(benchmark::State& state) {
  std::vector<std::string> lines;
  DIR* dir = ::opendir("/proc");
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof(path), "/proc/%s/stat", entry->d_name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[2048];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    if (got > 0) lines.emplace_back(buffer, static_cast<std::size_t>(got));
  }
  ::closedir(dir);
  kestrune::core::darwin::linux_impl::StatRecord record;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(kestrune::core::darwin::linux_impl::parse_stat(line, record));
    }
  }
  state.counters["processes"] = static_cast<double>(lines.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ParseStat)->Unit(benchmark::kMicrosecond);
// Fixed counts for an instruction counter, as for BM_EngineSnapshot.
BENCHMARK(BM_ParseStat)->Iterations(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseStat)->Iterations(6)->Unit(benchmark::kMicrosecond);

// Reads one file into a stack buffer; the bytes are discarded. A read that comes back short has
// read the whole file (procfs fills the buffer as far as the file goes), so a stat or status file
// costs one read, not a second one that only finds the end.
void read_file(int dir, const char* relative) {
  const int fd = ::openat(dir, relative, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  while (::read(fd, buffer, sizeof(buffer)) == static_cast<ssize_t>(sizeof(buffer))) {
  }
  ::close(fd);
}

void BM_ProcfsFloor(benchmark::State& state) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  double pids = 0;
  for (auto _ : state) {
    DIR* dir = ::opendir("/proc");
    while (const dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      char path[300];
      std::snprintf(path, sizeof(path), "%s/stat", name);
      read_file(proc, path);
      std::snprintf(path, sizeof(path), "%s/status", name);
      read_file(proc, path);
      ++pids;
    }
    ::closedir(dir);
  }
  ::close(proc);
  state.counters["processes"] = benchmark::Counter(pids, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcfsFloor)->Unit(benchmark::kMicrosecond);

// The cheapest way found to read the same facts: every process's stat file and pidfd held open
// across refreshes, stat read with pread at offset 0, credentials by the pidfd info query, and the
// open-descriptor count from the size of the fd folder, held open as a path. Three descriptors per
// process: past the descriptor limit the rest of the processes are left out, and "processes"
// counts only those held ("not_held" the rest).
struct HeldProcess {
  int stat_fd;
  int pidfd;
  int fd_dir;
};

struct PidfdInfo {
  std::uint64_t mask, cgroupid;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid, spare;
};

void BM_HeldFloor(benchmark::State& state) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<HeldProcess> held;
  std::size_t not_held = 0;
  DIR* dir = ::opendir("/proc");
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof(path), "%s/stat", name);
    HeldProcess process{};
    process.stat_fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    process.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(name), 0));
    std::snprintf(path, sizeof(path), "%s/fd", name);
    process.fd_dir = ::openat(proc, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (process.stat_fd >= 0 && process.pidfd >= 0 && process.fd_dir >= 0) {
      held.push_back(process);
      continue;
    }
    // Out of descriptors, or the process ended while it was listed.
    ++not_held;
    if (process.stat_fd >= 0) ::close(process.stat_fd);
    if (process.pidfd >= 0) ::close(process.pidfd);
    if (process.fd_dir >= 0) ::close(process.fd_dir);
  }
  ::closedir(dir);
  constexpr unsigned long kGetInfo = _IOWR(0xFF, 11, PidfdInfo);
  for (auto _ : state) {
    for (const HeldProcess& process : held) {
      char buffer[1024];
      benchmark::DoNotOptimize(::pread(process.stat_fd, buffer, sizeof(buffer), 0));
      PidfdInfo info{};
      info.mask = 2;
      benchmark::DoNotOptimize(::ioctl(process.pidfd, kGetInfo, &info));
      struct stat st {};
      benchmark::DoNotOptimize(::fstat(process.fd_dir, &st));
    }
  }
  for (const HeldProcess& process : held) {
    ::close(process.stat_fd);
    ::close(process.pidfd);
    ::close(process.fd_dir);
  }
  ::close(proc);
  state.counters["processes"] = static_cast<double>(held.size());
  state.counters["not_held"] = static_cast<double>(not_held);
}
BENCHMARK(BM_HeldFloor)->Unit(benchmark::kMicrosecond);

// The three held-file calls one at a time, each over every process of the machine, by 1, 2, 4 and
// 8 threads at once, each thread over its own share of the processes: whether the calls slow each
// other down when several threads make them, and which one costs the most. The CPU time is the
// whole process's (user and system), so "cpu_us_per_call" is comparable across thread counts;
// "calls" is how many calls one iteration made in all. Also the two ways a process without held
// files is read: a pidfd opened, asked and closed for the credentials, and the descriptor count by
// a stat of the fd folder's path.
enum class HeldCall { statRead, credentials, descriptorCount, pidfdPerRead, countByPath };

struct HeldSet {
  std::vector<HeldProcess> held;
  std::vector<int> pids;
  int proc = -1;
};

HeldSet& held_set() {
  static HeldSet* set = [] {
    auto* made = new HeldSet;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    made->proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = ::opendir("/proc");
    while (const dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      char path[300];
      HeldProcess process{};
      std::snprintf(path, sizeof(path), "%s/stat", name);
      process.stat_fd = ::openat(made->proc, path, O_RDONLY | O_CLOEXEC);
      process.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(name), 0));
      std::snprintf(path, sizeof(path), "%s/fd", name);
      process.fd_dir = ::openat(made->proc, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (process.stat_fd >= 0 && process.pidfd >= 0 && process.fd_dir >= 0) {
        made->held.push_back(process);
        made->pids.push_back(std::atoi(name));
        continue;
      }
      if (process.stat_fd >= 0) ::close(process.stat_fd);
      if (process.pidfd >= 0) ::close(process.pidfd);
      if (process.fd_dir >= 0) ::close(process.fd_dir);
    }
    ::closedir(dir);
    return made;
  }();
  return *set;
}

void BM_HeldCallThreads(benchmark::State& state) {
  const auto call = static_cast<HeldCall>(state.range(0));
  const HeldSet& set = held_set();
  const std::size_t count = set.held.size();
  const auto threads = static_cast<std::size_t>(state.threads());
  const auto index = static_cast<std::size_t>(state.thread_index());
  const std::size_t begin = count * index / threads;
  const std::size_t end = count * (index + 1) / threads;
  constexpr unsigned long kGetInfo = _IOWR(0xFF, 11, PidfdInfo);
  for (auto _ : state) {
    for (std::size_t i = begin; i < end; ++i) {
      const HeldProcess& process = set.held[i];
      switch (call) {
        case HeldCall::statRead: {
          char buffer[1024];
          benchmark::DoNotOptimize(::pread(process.stat_fd, buffer, sizeof(buffer), 0));
          break;
        }
        case HeldCall::credentials: {
          PidfdInfo info{};
          info.mask = 2;
          benchmark::DoNotOptimize(::ioctl(process.pidfd, kGetInfo, &info));
          break;
        }
        case HeldCall::descriptorCount: {
          struct stat st {};
          benchmark::DoNotOptimize(::fstat(process.fd_dir, &st));
          break;
        }
        case HeldCall::pidfdPerRead: {
          const int fd = static_cast<int>(::syscall(SYS_pidfd_open, set.pids[i], 0));
          if (fd < 0) break;
          PidfdInfo info{};
          info.mask = 2;
          benchmark::DoNotOptimize(::ioctl(fd, kGetInfo, &info));
          ::close(fd);
          break;
        }
        case HeldCall::countByPath: {
          char path[32];
          std::snprintf(path, sizeof(path), "%d/fd", set.pids[i]);
          struct stat st {};
          benchmark::DoNotOptimize(::fstatat(set.proc, path, &st, 0));
          break;
        }
      }
    }
  }
  if (index == 0) {
    state.counters["calls"] = static_cast<double>(count);
    // CPU time over all threads per call: the process's CPU time divided by every call made.
    state.counters["cpu_us_per_call"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
}
BENCHMARK(BM_HeldCallThreads)
    ->ArgNames({"call"})
    ->DenseRange(0, 4)
    ->ThreadRange(1, 8)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// Processes listed in /proc now.
double count_processes() {
  double count = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
  }
  ::closedir(dir);
  return count;
}

// ps's own CPU time (user + system, from its exit status) is the counter "child_cpu_us"; the
// benchmark's times are those of the caller waiting for it.
void BM_Ps(benchmark::State& state) {
  const char* argv[] = {"ps", "-e", "-o",
                        "pid,ppid,uid,user,stat,rss,vsz,time,nlwp,ni,pri,comm,args", nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double child_cpu_us = 0;
  double processes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    processes += count_processes();
    state.ResumeTiming();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "ps", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start ps");
      break;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ps failed");
      break;
    }
    child_cpu_us += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  state.counters["child_cpu_us"] =
      benchmark::Counter(child_cpu_us, benchmark::Counter::kAvgIterations);
  state.counters["processes"] = benchmark::Counter(processes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Ps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
