#!/usr/bin/env bash
# Start-up time of the real app under Xvfb: 10 fresh starts of build/bundle/bin/kestrune, each with
# an empty temporary HOME; for each, the time from process start to the window shown and to the
# first painted frame, from the marks the app writes to stderr when KESTRUNE_STARTUP_MARKS=1 (it
# quits by itself after the first frame with KESTRUNE_QUIT_AFTER_FIRST_PAINT=1).
# Last line: startup window_ms=<median> first_paint_ms=<median>
# Two cores: taskset -c 0,1 bench/startup.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${KESTRUNE_APP:-$root/build/bundle/bin/kestrune}"
runs="${KESTRUNE_STARTUP_RUNS:-10}"
[ -x "$app" ] || { echo "build the app first: cmake --build build --target kestrune" >&2; exit 1; }

if [ -z "${KESTRUNE_STARTUP_UNDER_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "needs xvfb-run (apt-get install xvfb)" >&2; exit 1; }
  export KESTRUNE_STARTUP_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
window=()
paint=()
for i in $(seq 1 "$runs"); do
  home="$work/home$i"
  mkdir -p "$home"
  start=$(date +%s%N)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" KESTRUNE_STARTUP_MARKS=1 KESTRUNE_QUIT_AFTER_FIRST_PAINT=1 \
    timeout 60 "$app" 2>"$work/err$i" >/dev/null || { echo "run $i failed:" >&2; cat "$work/err$i" >&2; exit 1; }
  shown=$(sed -n 's/^kestrune-startup window_shown unix_ns=\([0-9]*\)$/\1/p' "$work/err$i")
  painted=$(sed -n 's/^kestrune-startup first_paint unix_ns=\([0-9]*\)$/\1/p' "$work/err$i")
  [ -n "$shown" ] && [ -n "$painted" ] || { echo "run $i wrote no marks:" >&2; cat "$work/err$i" >&2; exit 1; }
  window+=($(( (shown - start) / 1000000 )))
  paint+=($(( (painted - start) / 1000000 )))
  echo "run $i: window_ms=${window[-1]} first_paint_ms=${paint[-1]}"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2))}'; }
echo "startup window_ms=$(median "${window[@]}") first_paint_ms=$(median "${paint[@]}")"
