#!/usr/bin/env bash
# Builds the dispatcher's libFuzzer target with clang and runs it for a while (default 60 s)
# over a scratch copy of the checked-in corpus. New crashes land in build-fuzz/artifacts/.
# Usage: bench/fuzz_dispatch.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${KESTRUNE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

KESTRUNE_FUZZ=1 "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRUNE_FUZZ=ON -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_dispatch -j 4

work="$build/corpus"
mkdir -p "$work" "$build/artifacts"
cp -n "$root"/core_api/fuzz/corpus/* "$work"/
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
"$build/core_api/fuzz_dispatch" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$work"
