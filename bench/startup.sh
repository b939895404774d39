#!/usr/bin/env bash
# Start-up time of the real app under Xvfb: 10 fresh starts of build/bundle/bin/kestrune, each with
# an empty temporary HOME, timed from just before the launch in four ways:
#   window_ms, first_paint_ms  the marks the app itself writes to stderr when
#       KESTRUNE_STARTUP_MARKS=1: the window asked to show, and the first paint of the process
#       table with rows in it; both are taken inside the app, before the screen shows them;
#   screen_window_ms, screen_list_ms  what a user sees: bench/screen_watch.c grabs the root
#       window every few ms from before the launch and finds the first frame with the window on
#       screen and the first frame that shows the process list (see there how).
# After the first paint the app is left 2 s to settle (the last frame is the watcher's reference),
# then ended. Needs Xvfb and the Xlib/XShm headers (libx11-dev, libxext-dev).
# Last line: startup window_ms=<median> first_paint_ms=<median> screen_window_ms=<median>
#   screen_list_ms=<median>   (one line)
# Two cores: taskset -c 0,1 bench/startup.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
app="${KESTRUNE_APP:-$root/build/bundle/bin/kestrune}"
runs="${KESTRUNE_STARTUP_RUNS:-10}"
settle_seconds=2
[ -x "$app" ] || { echo "build the app first: cmake --build build --target kestrune" >&2; exit 1; }

if [ -z "${KESTRUNE_STARTUP_UNDER_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "needs xvfb-run (apt-get install xvfb)" >&2; exit 1; }
  export KESTRUNE_STARTUP_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work="$(mktemp -d)"
app_pid=""
watch_pid=""
cleanup() {
  [ -z "$watch_pid" ] || kill "$watch_pid" 2>/dev/null || true
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/screen_watch" "$here/screen_watch.c" -lX11 -lXext

# Waits until file $1 holds a line matching $2 while process $3 runs; $4 names it for an error.
wait_for_line() {
  local waited_ms=0
  until grep -q "$2" "$1"; do
    if ! kill -0 "$3" 2>/dev/null || [ "$waited_ms" -ge 60000 ]; then
      echo "$4 wrote no \"$2\":" >&2
      cat "$1" >&2
      exit 1
    fi
    sleep 0.02
    waited_ms=$((waited_ms + 20))
  done
}
ms_since() { [ "$2" -gt 0 ] && echo $(( ($2 - $1) / 1000000 )) || echo nan; }

window=(); paint=(); screen_window=(); screen_list=()
for i in $(seq 1 "$runs"); do
  home="$work/home$i"
  mkdir -p "$home"
  "$work/screen_watch" >"$work/watch$i" &
  watch_pid=$!
  wait_for_line "$work/watch$i" '^watching' "$watch_pid" "the screen watcher"
  start=$(date +%s%N)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" KESTRUNE_STARTUP_MARKS=1 "$app" 2>"$work/err$i" >/dev/null &
  app_pid=$!
  wait_for_line "$work/err$i" '^kestrune-startup first_paint ' "$app_pid" "run $i"
  sleep "$settle_seconds"
  kill "$watch_pid"
  wait "$watch_pid"
  watch_pid=""
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  shown=$(sed -n 's/^kestrune-startup window_shown unix_ns=\([0-9]*\)$/\1/p' "$work/err$i")
  painted=$(sed -n 's/^kestrune-startup first_paint unix_ns=\([0-9]*\)$/\1/p' "$work/err$i")
  [ -n "$shown" ] || { echo "run $i wrote no window mark:" >&2; cat "$work/err$i" >&2; exit 1; }
  seen_window=$(sed -n 's/^screen window_ns=\([0-9]*\) .*/\1/p' "$work/watch$i")
  seen_list=$(sed -n 's/^screen .* list_ns=\([0-9]*\) .*/\1/p' "$work/watch$i")
  window+=("$(ms_since "$start" "$shown")")
  paint+=("$(ms_since "$start" "$painted")")
  screen_window+=("$(ms_since "$start" "${seen_window:-0}")")
  screen_list+=("$(ms_since "$start" "${seen_list:-0}")")
  echo "run $i: window_ms=${window[-1]} first_paint_ms=${paint[-1]}" \
    "screen_window_ms=${screen_window[-1]} screen_list_ms=${screen_list[-1]}" \
    "($(sed -n 's/^screen .*\(frames=.*\)/\1/p' "$work/watch$i"))"
done
median() {
  printf '%s\n' "$@" | grep -v nan | sort -n |
    awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2 ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)) }'
}
echo "startup window_ms=$(median "${window[@]}") first_paint_ms=$(median "${paint[@]}")" \
  "screen_window_ms=$(median "${screen_window[@]}") screen_list_ms=$(median "${screen_list[@]}")"
