// The process service's tree pipeline on synthetic desktop-shaped trees: an applied poll with
// changed values and a command publish (the filter alternating), sorted by subtree CPU descending,
// with a filter matching about a tenth of the processes and a tree search over all columns; and an
// applied poll of a desktop at rest, where one process in twenty changed since the last poll and
// the others are handed over as the same records.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/tests/process_service_test_peer.h"
#include "app/tests/process_service_test_support.h"

namespace {

using namespace kestrune::app;
using namespace kestrune::app::testing;

struct Shape {
  std::int64_t pid;
  std::int64_t ppid;
  QString name;
  QString executablePath;
  QString commandLine;
  QString appBundlePath;
};

// A tree like a desktop's: three roots, one with hundreds of children, apps with helper
// subtrees down to depth 12, and about a tenth of the names carrying the word "Helper".
std::vector<Shape> desktopShape(int count) {
  static const std::array<const char*, 12> apps = {
      "Google Chrome", "Code",  "Slack",  "Safari", "Mail",    "Music",
      "Terminal",      "Xcode", "Finder", "Notes",  "Preview", "Docker Desktop"};
  static const std::array<const char*, 14> tools = {"zsh",
                                                    "node",
                                                    "python3",
                                                    "git",
                                                    "mdworker_shared",
                                                    "distnoted",
                                                    "cfprefsd",
                                                    "trustd",
                                                    "launchservicesd",
                                                    "com.apple.WebKit.WebContent",
                                                    "ruby",
                                                    "clangd",
                                                    "make",
                                                    "ssh"};
  std::mt19937 random(42);
  std::vector<Shape> shapes;
  std::vector<int> depth;
  shapes.reserve(static_cast<std::size_t>(count));
  auto add = [&](std::int64_t ppid, int parentDepth, int i) {
    Shape shape;
    shape.pid = 100 + static_cast<std::int64_t>(shapes.size());
    shape.ppid = ppid;
    const char* app = apps[static_cast<std::size_t>(random() % apps.size())];
    if (i % 10 == 0) {
      shape.name = QStringLiteral("%1 Helper (Renderer)").arg(QLatin1String(app));
      shape.appBundlePath = QStringLiteral("/Applications/%1.app").arg(QLatin1String(app));
      shape.executablePath =
          shape.appBundlePath +
          QStringLiteral(
              "/Contents/Frameworks/%1 Helper (Renderer).app/Contents/MacOS/%1 Helper (Renderer)")
              .arg(QLatin1String(app));
      shape.commandLine =
          shape.executablePath + QStringLiteral(
                                     " --type=renderer --lang=en-US --num-raster-threads=4 "
                                     "--renderer-client-id=%1 --field-trial-handle=1718379636")
                                     .arg(shape.pid);
    } else {
      const char* tool = tools[static_cast<std::size_t>(random() % tools.size())];
      shape.name = QLatin1String(tool);
      shape.executablePath = QStringLiteral("/usr/local/bin/%1").arg(QLatin1String(tool));
      shape.commandLine =
          shape.executablePath +
          QStringLiteral(" --workdir /Users/developer/src/project%1 -v").arg(random() % 40);
    }
    shapes.push_back(shape);
    depth.push_back(parentDepth + 1);
  };
  // Roots: launchd, the kernel and the window server.
  shapes.push_back({1, 0, QStringLiteral("launchd"), QStringLiteral("/sbin/launchd"),
                    QStringLiteral("/sbin/launchd"), QString()});
  shapes.push_back({2, 2, QStringLiteral("kernel_task"), QString(), QString(), QString()});
  shapes.push_back({3, 0, QStringLiteral("WindowServer"), QStringLiteral("/usr/sbin/WindowServer"),
                    QStringLiteral("/usr/sbin/WindowServer -daemon"), QString()});
  depth = {0, 0, 0};
  for (int i = 0; i < 400 && static_cast<int>(shapes.size()) < count; ++i) add(1, 0, i);
  for (int i = 400; static_cast<int>(shapes.size()) < count; ++i) {
    // Attach below a random process that is not too deep, preferring recent ones (app subtrees).
    int parent = 3 + static_cast<int>(random() % (shapes.size() - 3));
    if (random() % 2 == 0 && shapes.size() > 40) {
      parent = static_cast<int>(shapes.size()) - 1 - static_cast<int>(random() % 40);
    }
    while (depth[static_cast<std::size_t>(parent)] >= 12) parent = 3;
    add(shapes[static_cast<std::size_t>(parent)].pid, depth[static_cast<std::size_t>(parent)], i);
  }
  return shapes;
}

// One poll's records: the shape with fresh values, subtree sums as the core computes them.
ProcessSnapshotPtr snapshotOf(const std::vector<Shape>& shapes, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> cpu(0.0, 30.0);
  std::vector<std::shared_ptr<ProcessRecord>> records;
  records.reserve(shapes.size());
  std::unordered_map<std::int64_t, std::size_t> indexByPid;
  for (const Shape& shape : shapes) {
    auto record = std::make_shared<ProcessRecord>();
    record->pid = shape.pid;
    record->ppid = shape.ppid;
    record->uid = shape.pid < 400 ? 0 : 501;
    record->user = record->uid == 0 ? QStringLiteral("root") : QStringLiteral("developer");
    record->status = random() % 20 == 0 ? ProcessStatus::running : ProcessStatus::sleeping;
    record->rssBytes = static_cast<std::int64_t>(random() % 800'000'000);
    record->cpuUsage = random() % 4 == 0 ? cpu(random) : 0.0;
    record->networkInBytesPerSecond = random() % 10 == 0 ? cpu(random) * 1000 : 0.0;
    record->startTimeUnixMs = 1'700'000'000'000 + shape.pid * 1000;
    record->name = shape.name;
    record->executablePath = shape.executablePath;
    record->commandLine = shape.commandLine;
    record->appBundlePath = shape.appBundlePath;
    record->treeCpuUsage = record->cpuUsage;
    record->treeRssBytes = record->rssBytes;
    record->treeNetworkInBytesPerSecond = record->networkInBytesPerSecond;
    indexByPid.emplace(shape.pid, records.size());
    records.push_back(record);
  }
  // Children come after their parents, so one backward pass sums every subtree.
  for (std::size_t i = records.size(); i-- > 0;) {
    ProcessRecord& child = *records[i];
    const auto parent = indexByPid.find(child.ppid);
    if (parent == indexByPid.end() || child.ppid == child.pid) continue;
    ProcessRecord& up = *records[parent->second];
    up.treeCpuUsage += child.treeCpuUsage;
    up.treeRssBytes += child.treeRssBytes;
    up.treeNetworkInBytesPerSecond += child.treeNetworkInBytesPerSecond;
    up.descendantCount += child.descendantCount + 1;
  }
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = 1'700'000'000'000 + seed;
  snapshot->platform = QStringLiteral("macos");
  snapshot->processes.assign(records.begin(), records.end());
  return snapshot;
}

// Polls of a desktop at rest: each poll changes the values of one process in forty and takes
// back the change of the poll before, so one record in twenty is new and the rest are the
// previous poll's own records.
std::array<ProcessSnapshotPtr, 4> restingPolls(const ProcessSnapshotPtr& base) {
  std::array<ProcessSnapshotPtr, 4> polls;
  for (unsigned v = 0; v < polls.size(); ++v) {
    auto snapshot = std::make_shared<ProcessSnapshot>(*base);
    for (std::size_t i = v; i < snapshot->processes.size(); i += 40) {
      auto changed = std::make_shared<ProcessRecord>(*snapshot->processes[i]);
      changed->cpuUsage += 1.0 + v;
      changed->treeCpuUsage += 1.0 + v;
      changed->rssBytes += 4096;
      changed->treeRssBytes += 4096;
      snapshot->processes[i] = std::move(changed);
    }
    polls[v] = std::move(snapshot);
  }
  return polls;
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A service showing `count` processes, every subtree expanded, with the benchmark's searches.
struct Bench {
  Bench(int count, bool wholeWord, bool searches, bool resting = false) {
    const std::vector<Shape> shapes = desktopShape(count);
    for (unsigned i = 0; i < variants.size(); ++i) variants[i] = snapshotOf(shapes, 11 + i);
    if (resting) variants = restingPolls(variants[0]);
    timers = std::make_shared<ManualTimerSource>();
    repository = std::make_shared<ScriptedProcessRepository>();
    repository->current = variants[0];
    service = std::make_unique<ProcessServiceImpl>(
        repository, std::make_shared<FileSnapshotRepository>(directory.path()),
        std::make_shared<RepositoryOperationTrackerImpl>(),
        settingsServiceAt(directory.filePath(QStringLiteral("settings.ini"))), timers, timers);
    (void)service->initialize();
    while (peer(*service).isRefreshing()) QCoreApplication::processEvents();
    settle();
    for (std::int64_t root : {1, 2, 3}) {
      service->selectProcess(ProcessIdentity{root, 1'700'000'000'000 + root * 1000});
      service->expandSelectedSubtree();
    }
    peer(*service).orderLock().resetInteraction();
    timers->advance(150);
    service->setSearchWholeWord(wholeWord);
    if (searches) {
      service->setFilter(QStringLiteral("helper"));
      service->setTreeSearch(QStringLiteral("renderer"));
    }
    settle();
  }

  void poll() {
    repository->current = variants[next++ % variants.size()];
    (void)service->refresh();
    while (peer(*service).isRefreshing()) QCoreApplication::processEvents();
  }

  QTemporaryDir directory;
  std::array<ProcessSnapshotPtr, 4> variants;
  std::size_t next = 1;
  std::shared_ptr<ManualTimerSource> timers;
  std::shared_ptr<ScriptedProcessRepository> repository;
  std::unique_ptr<ProcessServiceImpl> service;
};

void BM_AppliedPoll(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0);
  for (auto _ : state) bench.poll();
  state.counters["rows"] = static_cast<double>(bench.service->treeView().value()->rows.size());
}

void BM_RestingPoll(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0, true);
  for (auto _ : state) bench.poll();
  state.counters["rows"] = static_cast<double>(bench.service->treeView().value()->rows.size());
}

void BM_CommandPublish(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    bench.service->setFilter(flip ? QStringLiteral("Helper") : QStringLiteral("helper"));
  }
  state.counters["rows"] = static_cast<double>(bench.service->treeView().value()->rows.size());
}

// Arguments: processes, whole word, filter and tree search on.
void Shapes(benchmark::internal::Benchmark* b) {
  for (int count : {10'000, 50'000}) {
    for (int wholeWord : {0, 1}) b->Args({count, wholeWord, 1});
  }
  b->Args({10'000, 0, 0});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AppliedPoll)->Apply(Shapes);
BENCHMARK(BM_RestingPoll)
    ->Args({10'000, 0, 1})
    ->Args({10'000, 0, 0})
    ->Args({50'000, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandPublish)->Apply(Shapes);

// Heap bytes the ten histories take per process after 60 recorded polls of 10,000 processes.
void BM_HistoryMemory(benchmark::State& state) {
  const std::vector<Shape> shapes = desktopShape(static_cast<int>(state.range(0)));
  std::vector<ProcessSnapshotPtr> polls;
  for (unsigned i = 0; i < 60; ++i) polls.push_back(snapshotOf(shapes, 100 + i));
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto pipeline = std::make_unique<ProcessTreePipeline>();
    for (const ProcessSnapshotPtr& poll : polls) {
      pipeline->setDisplayRecords(poll->processes);
      pipeline->rebuildCaches(true);
    }
    const std::size_t after = mallinfo2().uordblks;
    // Everything the pipeline holds (histories, caches and indexes) over the histories alone.
    state.counters["pipeline_bytes_per_process"] =
        static_cast<double>(after - before) / static_cast<double>(shapes.size());
    state.counters["history_bytes_per_process"] =
        static_cast<double>(pipeline->historyBytes()) / static_cast<double>(shapes.size());
  }
}
BENCHMARK(BM_HistoryMemory)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // KESTRUNE_BENCH_POLLS=<n> adds the two polls of 10,000 processes with filter and search at
  // exactly n iterations, so that instruction counts of two builds compare poll for poll.
  if (const char* polls = std::getenv("KESTRUNE_BENCH_POLLS")) {
    const auto count = static_cast<benchmark::IterationCount>(std::atoll(polls));
    benchmark::RegisterBenchmark("BM_AppliedPollFixed", BM_AppliedPoll)
        ->Args({10'000, 0, 1})
        ->Iterations(count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RestingPollFixed", BM_RestingPoll)
        ->Args({10'000, 0, 1})
        ->Iterations(count)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
