// The round trip of one core_version call through the bridge: argument buffer, dispatch, decode,
// worker, reply posting and delivery, against the real kestrune_core of this build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core_library.h"
#include "wire/content_hash.h"

namespace {

using kestrune::bridge::CoreLibrary;
using kestrune::bridge::ReplyBytes;

// The library of this build, next to the benchmark binaries' folder.
std::filesystem::path library_path() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() /
         "bundle/Frameworks/kestrune_core.framework/kestrune_core";
}

void BM_CoreVersionRoundTrip(benchmark::State& state) {
  std::shared_ptr<CoreLibrary> library;
  try {
    library = CoreLibrary::open(library_path(), kestrune::wire::kContentHash,
                                [](std::function<void()> job) { job(); });
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::mutex mutex;
  std::condition_variable replied;
  for (auto _ : state) {
    bool done = false;
    int action = -1;
    library->call(3, std::span<const std::uint8_t>(), [&](ReplyBytes bytes) {
      std::lock_guard lock(mutex);
      action = bytes.action();
      done = true;
      replied.notify_one();
    });
    std::unique_lock lock(mutex);
    replied.wait(lock, [&] { return done; });
    if (action != 0) {
      state.SkipWithError("version call failed");
      break;
    }
  }
}
BENCHMARK(BM_CoreVersionRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
