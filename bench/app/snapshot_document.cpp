// Writing and reading a 5,000-process snapshot document (the save and load paths of snapshot
// files).
#include "app/models/snapshot_document.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace kestrune::app;

// Builds the same snapshot on every call, since the generator is always seeded with 7, so the
// write and read benchmarks work on identical data.
ProcessSnapshotPtr syntheticSnapshot(int count) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> share(0.0, 400.0);
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = 1700000000000;
  snapshot->platform = QStringLiteral("macos");
  for (int i = 0; i < count; ++i) {
    auto r = std::make_shared<ProcessRecord>();
    r->pid = 100 + i;
    // random() % i picks an index below i, so each parent is a process already in the list; for i
    // = 3 the ppid is 100, 101 or 102, and the first process gets 0.
    r->ppid = i == 0 ? 0 : 100 + static_cast<int>(random() % static_cast<unsigned>(i));
    r->uid = 501;
    r->user = QStringLiteral("developer");
    r->status = ProcessStatus::sleeping;
    r->rssBytes = static_cast<std::int64_t>(random() % 4000000000ULL);
    // Virtual memory, tree CPU and tree RSS are derived from values already drawn rather than
    // drawn again, so only the calls to random() advance the sequence.
    r->virtualMemoryBytes = r->rssBytes * 4;
    r->cpuTimeNanos = static_cast<std::int64_t>(random() % 100000000000ULL);
    r->threadCount = 1 + i % 40;
    r->openFileCount = i % 200;
    r->priority = 31;
    r->cpuUsage = share(random);
    r->networkInBytesPerSecond = share(random) * 1000.0;
    r->networkOutBytesPerSecond = share(random) * 100.0;
    r->totalNetworkInBytes = static_cast<std::int64_t>(random() % 1000000000ULL);
    r->treeCpuUsage = r->cpuUsage * 2.5;
    r->treeRssBytes = r->rssBytes * 3;
    r->descendantCount = i % 17;
    r->startTimeUnixMs = 1699990000000 + i;
    r->name = QStringLiteral("Worker Process %1").arg(i);
    // Paths repeat every 50 processes (i = 7 and i = 57 both give "Worker 7"), while the name and
    // command line stay unique through i.
    r->executablePath =
        QStringLiteral("/Applications/Worker %1.app/Contents/MacOS/Worker").arg(i % 50);
    r->commandLine =
        r->executablePath + QStringLiteral(" --type=renderer --lang=en-US --id=%1").arg(i);
    r->appBundlePath = QStringLiteral("/Applications/Worker %1.app").arg(i % 50);
    // Only every third process (i = 0, 3, 6, …) gets an icon; the rest keep iconUri as it was
    // default-constructed.
    if (i % 3 == 0) r->iconUri = QStringLiteral("file:///tmp/process-icons/v1/%1.png").arg(i % 50);
    snapshot->processes.push_back(r);
  }
  return snapshot;
}

void BM_WriteSnapshotDocument(benchmark::State& state) {
  // The document is built once outside the timed loop, so each iteration times only toText; the
  // bytes counter keeps the size of the last text written.
  const SnapshotDocument document{1, 1700000000000, QStringLiteral("Kestrune"),
                                  syntheticSnapshot(static_cast<int>(state.range(0)))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const QByteArray text = document.toText();
    bytes = static_cast<std::size_t>(text.size());
    benchmark::DoNotOptimize(text.constData());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteSnapshotDocument)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ReadSnapshotDocument(benchmark::State& state) {
  // The text is written once up front; each iteration times only the parse through fromText.
  const QByteArray text = SnapshotDocument{1, 1700000000000, QStringLiteral("Kestrune"),
                                           syntheticSnapshot(static_cast<int>(state.range(0)))}
                              .toText();
  for (auto _ : state) {
    const auto document = SnapshotDocument::fromText(text);
    benchmark::DoNotOptimize(document.snapshot->processes.data());
  }
}
BENCHMARK(BM_ReadSnapshotDocument)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same through the generic JSON tree, for comparison.
void BM_WriteThroughJsonTree(benchmark::State& state) {
  // dump(2) indents by two spaces, so the timing covers building the whole tree with toJson and
  // then serialising it.
  const SnapshotDocument document{1, 1700000000000, QStringLiteral("Kestrune"),
                                  syntheticSnapshot(static_cast<int>(state.range(0)))};
  for (auto _ : state) {
    const std::string text = document.toJson().dump(2);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteThroughJsonTree)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ReadThroughJsonTree(benchmark::State& state) {
  const QByteArray text = SnapshotDocument{1, 1700000000000, QStringLiteral("Kestrune"),
                                           syntheticSnapshot(static_cast<int>(state.range(0)))}
                              .toText();
  for (auto _ : state) {
    // Reading takes two passes: the text is parsed into an ordered_json tree, and fromJson then
    // walks that tree into the document.
    const auto document =
        SnapshotDocument::fromJson(nlohmann::ordered_json::parse(text.begin(), text.end()));
    benchmark::DoNotOptimize(document.snapshot->processes.data());
  }
}
BENCHMARK(BM_ReadThroughJsonTree)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
