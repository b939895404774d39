// The inspector's detail tabs taking a new inspector view and painting: a view with 500 open files,
// 200 sockets and 2,000 threads, applied (1) with the same content in a new view, as most polls
// bring, and (2) with every row changed. The Threads and the Files & Sockets tabs are both shown
// and both updated, more than the pane does (it keeps only the chosen tab current).
// The last line reads: inspector_update same_ms=<median> changed_ms=<median>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/theme/fonts.h"

namespace {

using namespace kestrune::app;

// A view whose texts depend on `variant`, built from fresh strings each time.
ProcessInspectorViewPtr makeView(int variant) {
  auto record = std::make_shared<ProcessRecord>();
  record->pid = 4242;
  record->name = QStringLiteral("bench");
  auto detail = std::make_shared<ProcessDetail>();
  detail->identity = record->identity();
  std::vector<FileDescriptorInfo> files;
  for (int i = 0; i < 500; ++i) {
    files.push_back({i, QStringLiteral("vnode"),
                     QStringLiteral("/var/lib/bench/%1/data-%2.db").arg(variant).arg(i)});
  }
  std::vector<NetworkEndpointInfo> sockets;
  for (int i = 0; i < 200; ++i) {
    sockets.push_back({QStringLiteral("tcp/4"), QStringLiteral("127.0.0.1"), 20000 + i, false,
                       QStringLiteral("10.0.%1.%2").arg(variant).arg(i % 250), 443, false,
                       QStringLiteral("established")});
  }
  ThreadInspectionInfo threads;
  threads.taskSummary = TaskSummaryInfo{2000, variant};
  for (int i = 0; i < 2000; ++i) {
    threads.threads.push_back(
        {100000 + i, 0.1 * (i % 97) + variant, variant % 2 == 1, QStringLiteral("running")});
  }
  detail->files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{std::move(files)};
  detail->sockets = ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>{std::move(sockets)};
  detail->threads = ProcessDetailAvailable<ThreadInspectionInfo>{std::move(threads)};
  detail->security = ProcessDetailAvailable<SecurityDetailInfo>{};
  auto view = std::make_shared<ProcessInspectorView>();
  view->record = record;
  view->identity = record->identity();
  view->processDetail = detail;
  return view;
}

// The two heavy tabs side by side in one window, shown offscreen.
struct Tabs {
  QWidget window;
  ThreadsTab* threads = new ThreadsTab;
  FilesAndSocketsTab* files = new FilesAndSocketsTab;

  Tabs() {
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(threads);
    layout->addWidget(files);
    window.resize(720, 900);
    window.show();
    QApplication::processEvents();
  }

  // Applies `view` and paints the window; returns the milliseconds it took.
  double apply(const ProcessInspectorViewPtr& view) {
    const auto start = std::chrono::steady_clock::now();
    threads->setData(view);
    files->setData(view);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.repaint();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
};

std::vector<double> sameTimes;
std::vector<double> changedTimes;

// Applies the two views in turn to tabs that first showed version 0, keeping each time.
void applyInTurn(benchmark::State& state, int first, int second, std::vector<double>& times) {
  Tabs tabs;
  tabs.apply(makeView(0));
  const ProcessInspectorViewPtr views[] = {makeView(first), makeView(second)};
  std::size_t i = 0;
  for (auto _ : state) {
    const double ms = tabs.apply(views[i++ % 2]);
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_SameContent(benchmark::State& state) {
  applyInTurn(state, 0, 0, sameTimes);
}
BENCHMARK(BM_SameContent)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EveryRowChanged(benchmark::State& state) {
  applyInTurn(state, 1, 2, changedTimes);
}
BENCHMARK(BM_EveryRowChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  registerKestruneFonts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("inspector_update same_ms=%.3f changed_ms=%.3f\n", median(sameTimes),
              median(changedTimes));
  return 0;
}
