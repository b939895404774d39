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

csv="$("$build/bench/bench_capture_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)"
median() { printf '%s\n' "$csv" | awk -F, -v name="\"$1_median\"" '$1 == name { print $3 }'; }
capture="$(median BM_EngineSnapshot)"
floor="$(median BM_ProcfsFloor)"
ps_time="$(median BM_Ps)"
processes="$(find /proc -maxdepth 1 -name "[0-9]*" 2>/dev/null | wc -l)" || true

echo "processes=$processes (with $sleepers extra sleepers)"
echo "capture median_us=$capture"
echo "floor median_us=$floor"
echo "ps median_us=$ps_time"
awk -v a="$capture" -v b="$floor" 'BEGIN { printf "capture_vs_floor ratio=%.3f\n", a / b }'
awk -v a="$capture" -v b="$ps_time" 'BEGIN { printf "capture_vs_ps ratio=%.3f\n", a / b }'
