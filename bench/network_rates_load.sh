#!/usr/bin/env bash
# Network rates of a paced 4 MB/s loopback transfer watched through the core (core_probe) while CPU
# hogs share its core and the core or its network tool is stopped now and then: every rate must be
# within a factor of 4 of the pace and never 0 while bytes flow (network_rates_load.py). About a
# minute. KESTRUNE_BUILD_DIR picks the build folder (default build); KESTRUNE_RATES_SECONDS,
# KESTRUNE_RATES_HOGS and KESTRUNE_RATES_CORES change the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 4 --target core_probe kestrune_core >/dev/null

exec python3 "$root/bench/network_rates_load.py" --probe "$build/tools/core_probe" \
  --seconds "${KESTRUNE_RATES_SECONDS:-45}" --hogs "${KESTRUNE_RATES_HOGS:-4}" \
  --cores "${KESTRUNE_RATES_CORES:-0}"
