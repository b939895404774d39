// The cost of finding the palette in force for a widget, as every paintEvent and every delegate
// does: a leaf 1, 6 and 12 widgets below the root that carries the theme (in the running app the
// table's viewport sits 10 levels below the window).
// Last line: palette_lookup depth1_ns=<ns per call> depth6_ns=<...> depth12_ns=<...>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <map>

#include "app/theme/theme_context.h"

namespace {

using namespace kestrune::app;

std::map<int, double> nanosPerCall;

// A themed root with a chain of `depth` plain widgets below it; the last one is looked up.
void BM_PaletteFor(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  QWidget root;
  applyThemeContext(&root, KestrunePalette::dark(), true);
  QWidget* leaf = &root;
  for (int i = 0; i < depth; ++i) leaf = new QWidget(leaf);
  QApplication::processEvents();
  std::int64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&paletteFor(leaf));
    ++calls;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (calls > 0) nanosPerCall[depth] = ns / static_cast<double>(calls);
}
BENCHMARK(BM_PaletteFor)->Arg(1)->Arg(6)->Arg(12);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("palette_lookup depth1_ns=%.1f depth6_ns=%.1f depth12_ns=%.1f\n", nanosPerCall[1],
              nanosPerCall[6], nanosPerCall[12]);
  return 0;
}
