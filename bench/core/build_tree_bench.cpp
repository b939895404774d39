// The tree and subtree pass over synthetic process lists of 10k and 100k processes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tree.h"

namespace {

using kestrune::core::ProcessEntry;

// A list shaped like a real table: init, then processes whose parents were started before them.
std::vector<ProcessEntry> synthetic_processes(std::int64_t count) {
  std::mt19937 random(42);
  std::vector<ProcessEntry> list;
  list.reserve(static_cast<std::size_t>(count));
  for (std::int32_t pid = 1; pid <= count; ++pid) {
    ProcessEntry entry;
    entry.key = {pid, 1'700'000'000'000ULL + static_cast<std::uint64_t>(pid)};
    if (pid > 1) {
      // Most parents are recent (shells, services); a few are unlisted and resolve to init.
      std::uniform_int_distribution<std::int32_t> near(std::max(1, pid - 50), pid - 1);
      entry.ppid = random() % 100 == 0 ? pid + 1'000'000 : near(random);
    }
    entry.cpu_usage = static_cast<double>(random() % 1000) / 10.0;
    entry.rss_bytes = (random() % 4096) * 4096ULL;
    entry.tree_rss_bytes = entry.rss_bytes;
    list.push_back(entry);
  }
  return list;
}

void BM_BuildTree(benchmark::State& state) {
  const std::vector<ProcessEntry> original = synthetic_processes(state.range(0));
  std::vector<ProcessEntry> list = original;
  for (auto _ : state) {
    kestrune::core::build_tree(list);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildTree)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
