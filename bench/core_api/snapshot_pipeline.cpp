// One steady-state snapshot of every process of the machine the way the app asks for it: the call
// through the bridge into the real kestrune_core of this build, the capture with its network
// stage on (as the app's engine runs it), the reply encoded on the wire, and the reply decoded
// into transfer records as the app's client does. The CPU time is that of the whole benchmark
// process (caller, bridge and core threads); the network tool runs as a child process of its own
// and is not counted. The counter "processes" is the mean number of records per reply.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core_library.h"
#include "wire/content_hash.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace {

using kestrune::bridge::CoreLibrary;
using kestrune::bridge::ReplyBytes;
namespace wire = kestrune::wire;

constexpr std::int32_t kSnapshotCall = 1;
constexpr std::uint64_t kIntervalMs = 1000;

// The library of this build, next to the benchmark binaries' folder.
std::filesystem::path library_path() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() /
         "bundle/Frameworks/kestrune_core.framework/kestrune_core";
}

// Calls for a snapshot and decodes it; the number of records, or -1 when the call failed.
long snapshot_through_bridge(CoreLibrary& library, const std::vector<std::uint8_t>& arguments) {
  std::mutex mutex;
  std::condition_variable replied;
  bool done = false;
  long records = -1;
  library.call(kSnapshotCall, arguments, [&](ReplyBytes bytes) {
    long decoded = -1;
    if (bytes.action() == 0 && bytes.size() > 0) {
      wire::WireReader in(bytes.bytes().subspan(1));
      decoded = static_cast<long>(wire::decode_process_snapshot(in).processes.size());
    }
    std::lock_guard lock(mutex);
    records = decoded;
    done = true;
    replied.notify_one();
  });
  std::unique_lock lock(mutex);
  replied.wait(lock, [&] { return done; });
  return records;
}

void BM_SnapshotThroughBridge(benchmark::State& state) {
  std::shared_ptr<CoreLibrary> library;
  try {
    library = CoreLibrary::open(library_path(), wire::kContentHash,
                                [](std::function<void()> job) { job(); });
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  wire::WireWriter out;
  out.put_u64(kIntervalMs);
  const std::vector<std::uint8_t> arguments = out.to_vector();
  // The first call builds the engine and fills its static-facts cache, as the app's first poll.
  if (snapshot_through_bridge(*library, arguments) < 0) {
    state.SkipWithError("snapshot call failed");
    return;
  }
  double processes = 0;
  for (auto _ : state) {
    const long records = snapshot_through_bridge(*library, arguments);
    if (records < 0) {
      state.SkipWithError("snapshot call failed");
      return;
    }
    processes += static_cast<double>(records);
  }
  state.counters["processes"] = benchmark::Counter(processes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SnapshotThroughBridge)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
