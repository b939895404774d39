#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# KESTRUNE_SANITIZE=1 scripts/test.sh runs the same in an ASan+UBSan build, KESTRUNE_TSAN=1 in a
# ThreadSanitizer build. The ThreadSanitizer run covers the suites whose threads are the project's
# own (core, core API, bridge): against the system's Qt, which is not built for ThreadSanitizer, it
# cannot see Qt's locks and reports every hand-off through Qt's event queue. Pass ctest arguments
# (such as -L app_tests) to run other suites under it anyway.
# KESTRUNE_WERROR=1 makes every compiler warning an error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

sanitize="${KESTRUNE_SANITIZE:-0}"
build="${KESTRUNE_BUILD_DIR:-build}"
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${KESTRUNE_WERROR:-0}" = 1 ]; then
  cmake_args+=(-DKESTRUNE_WERROR=ON)
else
  cmake_args+=(-DKESTRUNE_WERROR=OFF)
fi
if [ "$sanitize" = 1 ]; then
  build="${KESTRUNE_BUILD_DIR:-build-sanitize}"
  cmake_args+=(-DKESTRUNE_SANITIZE=ON -DKESTRUNE_BENCH=OFF)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
elif [ "${KESTRUNE_TSAN:-0}" = 1 ]; then
  build="${KESTRUNE_BUILD_DIR:-build-tsan}"
  cmake_args+=(-DKESTRUNE_TSAN=ON -DKESTRUNE_BENCH=OFF)
  # Test children start threads after fork, which the tests allow.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:die_after_fork=0:suppressions=$root/scripts/tsan.supp}"
fi

jobs="$(nproc)"
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
cd "$build"
if [ "${KESTRUNE_TSAN:-0}" = 1 ] && [ $# -eq 0 ]; then
  set -- -L '^(core_tests|core_api_tests|bridge_tests)$'
fi
ctest --output-on-failure -j "$jobs" "$@"
