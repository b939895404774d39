#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a while (default 60 s) over a scratch
# copy of its checked-in corpus. New crashes land in build-fuzz/artifacts/.
#   dispatch         the core's call dispatcher, fed wire frames
#   snapshot_reader  the snapshot document reader; each input is read by the direct reader and by
#                    the JSON tree, and a difference aborts
# Usage: bench/fuzz.sh dispatch|snapshot_reader [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-}"
seconds="${2:-60}"
build="${KESTRUNE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

extra=()
case "$target" in
  dispatch)
    binary="$build/core_api/fuzz_dispatch"
    corpus="$root/core_api/fuzz/corpus"
    ;;
  snapshot_reader)
    binary="$build/app/fuzz_snapshot_reader"
    corpus="$root/app/fuzz/corpus"
    extra=(-dict="$root/app/fuzz/snapshot.dict")
    ;;
  *)
    echo "usage: bench/fuzz.sh dispatch|snapshot_reader [SECONDS]" >&2
    exit 2
    ;;
esac

KESTRUNE_FUZZ=1 "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRUNE_FUZZ=ON -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j 4

work="$build/corpus-$target"
mkdir -p "$work" "$build/artifacts"
cp -n "$corpus"/* "$work"/
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 "${extra[@]}" \
  -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$work"
