// Listing a folder of 100 saved snapshots of 5,000 processes each (the saved-snapshot list at start
// and after every save): the whole listing (real and process CPU time), and the mean time the call
// holds the calling (event-loop) thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "app/models/snapshot_document.h"
#include "app/repositories/impl/file_snapshot_repository.h"

namespace {

using namespace kestrune::app;

constexpr int kSnapshots = 100;
constexpr int kProcesses = 5000;

ProcessSnapshotPtr syntheticSnapshot(int count, std::int64_t generatedAt) {
  std::mt19937_64 random(static_cast<std::uint64_t>(generatedAt));
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = generatedAt;
  snapshot->platform = QStringLiteral("linux");
  for (int i = 0; i < count; ++i) {
    auto r = std::make_shared<ProcessRecord>();
    r->pid = 100 + i;
    r->ppid = i == 0 ? 0 : 100 + static_cast<int>(random() % static_cast<unsigned>(i));
    r->user = QStringLiteral("developer");
    r->status = ProcessStatus::sleeping;
    r->rssBytes = static_cast<std::int64_t>(random() % 4000000000ULL);
    r->cpuTimeNanos = static_cast<std::int64_t>(random() % 100000000000ULL);
    r->threadCount = 1 + i % 40;
    r->cpuUsage = static_cast<double>(random() % 40000) / 100.0;
    r->treeCpuUsage = r->cpuUsage * 2.5;
    r->startTimeUnixMs = 1699990000000 + i;
    r->name = QStringLiteral("Worker Process %1").arg(i);
    r->executablePath = QStringLiteral("/opt/worker-%1/bin/worker").arg(i % 50);
    r->commandLine =
        r->executablePath + QStringLiteral(" --type=renderer --lang=en-US --id=%1").arg(i);
    if (i % 3 == 0) r->iconUri = QStringLiteral("file:///tmp/process-icons/v1/%1.png").arg(i % 50);
    snapshot->processes.push_back(r);
  }
  return snapshot;
}

// A folder of saved snapshots, written once for all runs.
QString snapshotFolder() {
  static QTemporaryDir root;
  static const bool written = [] {
    const QString folder = root.path() + QStringLiteral("/snapshots");
    QDir().mkpath(folder);
    for (int i = 0; i < kSnapshots; ++i) {
      const std::int64_t time = 1700000000000 + i * 60000;
      const SnapshotDocument document{1, time, QStringLiteral("Kestrune"),
                                      syntheticSnapshot(kProcesses, time)};
      QFile file(folder + QStringLiteral("/snapshot-%1.kestrune-snapshot.json").arg(time));
      if (!file.open(QIODevice::WriteOnly) || file.write(document.toText()) < 0) std::abort();
    }
    return true;
  }();
  (void)written;
  return root.path();
}

// Lists once; returns the time the call itself held the calling thread, in microseconds.
double listOnce(FileSnapshotRepository& repository, benchmark::State& state) {
  QElapsedTimer call;
  call.start();
  auto listing = repository.listSnapshots();
  const double callMicros = static_cast<double>(call.nsecsElapsed()) / 1000.0;
  while (!listing.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  QCoreApplication::processEvents();
  if (listing.resultCount() != 1 ||
      listing.result().size() != static_cast<std::size_t>(kSnapshots)) {
    state.SkipWithError("the listing did not find every snapshot");
  }
  return callMicros;
}

// The first listing of a repository: every file is opened and its summary read.
void BM_ListSnapshotsFirst(benchmark::State& state) {
  const QString root = snapshotFolder();
  double callMicros = 0.0;
  for (auto _ : state) {
    FileSnapshotRepository repository(root);
    callMicros += listOnce(repository, state);
  }
  state.counters["event_loop_call_us"] = callMicros / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListSnapshotsFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A later listing of the same repository: unchanged files are only opened and checked.
void BM_ListSnapshotsAgain(benchmark::State& state) {
  FileSnapshotRepository repository(snapshotFolder());
  listOnce(repository, state);
  double callMicros = 0.0;
  for (auto _ : state) callMicros += listOnce(repository, state);
  state.counters["event_loop_call_us"] = callMicros / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListSnapshotsAgain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
