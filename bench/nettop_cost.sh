#!/usr/bin/env bash
# CPU cost of the network-statistics tool: runs it at -s 1 for 20 s beside 200 open loopback TCP
# connections and prints its CPU time per frame; the last line is nettop_cpu_share=<% of one core>.
# KESTRUNE_BUILD_DIR picks the build folder (default build); KESTRUNE_NETTOP_SECONDS and
# KESTRUNE_NETTOP_CONNECTIONS change the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if [ ! -x "$build/bench/bench_nettop_cost" ] || [ ! -x "$build/bundle/Frameworks/kestrune_core.framework/nettop" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 4 --target bench_nettop_cost nettop >/dev/null
fi

json="$("$build/bench/bench_nettop_cost" --benchmark_format=json 2>/dev/null)"
value() { printf '%s\n' "$json" | grep -o "\"$1\": [0-9.eE+-]*" | head -n 1 | awk '{print $2}'; }

echo "connections=${KESTRUNE_NETTOP_CONNECTIONS:-200} period_s=1 duration_s=${KESTRUNE_NETTOP_SECONDS:-20}"
printf 'frames=%.0f output_lines=%.0f\n' "$(value frames)" "$(value lines)"
printf 'nettop_cpu_ms_per_frame=%.3f\n' "$(value cpu_ms_per_frame)"
printf 'nettop_cpu_share=%.3f\n' "$(value nettop_cpu_share)"
