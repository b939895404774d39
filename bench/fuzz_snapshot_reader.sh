#!/usr/bin/env bash
# Builds the snapshot reader's libFuzzer target with clang and runs it for a while (default 60 s)
# over a scratch copy of the checked-in corpus. Each input is read by the direct reader and by the
# JSON tree; a difference aborts. New crashes land in build-fuzz/artifacts/.
# Usage: bench/fuzz_snapshot_reader.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${KESTRUNE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

KESTRUNE_FUZZ=1 "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRUNE_FUZZ=ON -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_snapshot_reader -j 4

work="$build/snapshot_corpus"
mkdir -p "$work" "$build/artifacts"
cp -n "$root"/app/fuzz/corpus/* "$work"/
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
"$build/app/fuzz_snapshot_reader" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -dict="$root/app/fuzz/snapshot.dict" \
  -artifact_prefix="$build/artifacts/snapshot-" -print_final_stats=1 "$work"
