#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrune.
# Without a display: xvfb-run -a scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it under a virtual display instead: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

scripts/install-deps.sh

build="${KESTRUNE_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrune
exec "$build/bundle/bin/kestrune" "$@"
