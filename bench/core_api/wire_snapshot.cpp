// Encoding a 5,000-process snapshot reply in the core and decoding it as the app does.
#include <benchmark/benchmark.h>

#include <string>

#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace {

using namespace kestrune::wire;

// Record i gets pid 100 + i and parent 100 + (i - 1) / 4, forming a tree where each pid has up to
// four children. For example, i = 5 gets parent 101, and pid 100 is the root with parent 0.
ProcessSnapshotDto synthetic_snapshot(int count) {
  ProcessSnapshotDto snapshot{1700000000000, "macos", {}};
  snapshot.processes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ProcessRecordDto r;
    r.pid = 100 + i;
    r.ppid = i == 0 ? 0 : 100 + (i - 1) / 4;
    r.uid = 501;
    r.user = "someone";
    r.status = ProcessStatusDto::sleeping;
    r.rss_bytes = 50'000'000ULL + static_cast<std::uint64_t>(i) * 4096;
    r.virtual_memory_bytes = 400'000'000'000ULL;
    r.cpu_time_nanos = static_cast<std::uint64_t>(i) * 1'000'000;
    r.thread_count = 8;
    r.open_file_count = 40;
    r.priority = 31;
    // The modulo cycles give the usage figures varied values rather than one repeated constant.
    r.cpu_usage = 0.5 * (i % 7);
    r.tree_cpu_usage = 1.5 * (i % 11);
    r.tree_rss_bytes = r.rss_bytes * 3;
    r.descendant_count = static_cast<std::uint64_t>(i % 13);
    r.start_time_unix_ms = 1700000000000ULL - static_cast<std::uint64_t>(i) * 1000;
    r.name = "process-" + std::to_string(i);
    r.executable_path = "/usr/libexec/process-" + std::to_string(i);
    r.command_line = r.executable_path + " --flag --option=value";
    // Only every tenth record carries a bundle path and an icon URI, so these optional strings
    // appear in 500 of the 5000 records.
    if (i % 10 == 0) {
      r.app_bundle_path = "/Applications/Example " + std::to_string(i) + ".app";
      r.icon_uri = "file:///tmp/kestrune/process-icons/example-" + std::to_string(i) + ".png";
    }
    snapshot.processes.push_back(std::move(r));
  }
  return snapshot;
}

void BM_EncodeSnapshot5000(benchmark::State& state) {
  const ProcessSnapshotDto snapshot = synthetic_snapshot(5000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The reply is rebuilt on each iteration, so the measured time covers both encoding and the
    // buffer's allocation.
    WireWriter reply = frame_success(snapshot);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.bytes().data());
  }
  // Throughput is the size of the last reply multiplied by the iterations; every reply has the
  // same size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeSnapshot5000)->Unit(benchmark::kMicrosecond);

void BM_DecodeSnapshot5000(benchmark::State& state) {
  const WireWriter reply = frame_success(synthetic_snapshot(5000));
  // The reader starts after the first byte of the reply, just as the bridge client decodes with
  // subspan(1).
  const auto payload = reply.bytes().subspan(1);
  for (auto _ : state) {
    WireReader in(payload);
    ProcessSnapshotDto decoded = decode_process_snapshot(in);
    benchmark::DoNotOptimize(decoded.processes.data());
  }
  // The processed byte count uses the full reply size, including the skipped first byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeSnapshot5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
