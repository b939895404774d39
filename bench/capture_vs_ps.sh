#!/usr/bin/env bash
# Times a steady-state snapshot of every process against `ps` reading the same facts and against
# the bare procfs reads (stat and status of every pid), in one run, with a few hundred extra
# sleeping processes. The last two lines carry the ratios (goals: floor <= 2.5, ps <= 0.5).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${KESTRUNE_BUILD_DIR:-build}"
sleepers="${KESTRUNE_BENCH_SLEEPERS:-300}"
repetitions="${KESTRUNE_BENCH_REPETITIONS:-15}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_capture_bench -j 4 >/dev/null

pids=()
cleanup() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq "$sleepers"); do
  sleep 600 &
  pids+=($!)
done
sleep 0.5

# The median wall time of benchmark $1, whatever its name carries after a slash (such as
# "/process_time" for a benchmark that measures the CPU time of all its threads). One run per
# benchmark: the CSV report stops the program when benchmarks report different counters.
median() {
  "$build/bench/bench_capture_bench" --benchmark_filter="^$1(/|\$)" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null | awk -F, -v name="$1" '
    NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i } next }
    { n = $1; gsub(/"/, "", n) }
    (n == name "_median" || (index(n, name "/") == 1 && n ~ /_median$/)) { print $column["real_time"] }'
}
capture="$(median BM_EngineSnapshot)"
floor="$(median BM_ProcfsFloor)"
ps_time="$(median BM_Ps)"
for figure in capture floor ps_time; do
  if [ -z "${!figure}" ]; then
    echo "no median for $figure in the benchmark's output" >&2
    exit 1
  fi
done
processes="$(find /proc -maxdepth 1 -name "[0-9]*" 2>/dev/null | wc -l)" || true

echo "processes=$processes (with $sleepers extra sleepers)"
echo "capture median_us=$capture"
echo "floor median_us=$floor"
echo "ps median_us=$ps_time"
awk -v a="$capture" -v b="$floor" 'BEGIN { printf "capture_vs_floor ratio=%.3f\n", a / b }'
awk -v a="$capture" -v b="$ps_time" 'BEGIN { printf "capture_vs_ps ratio=%.3f\n", a / b }'
