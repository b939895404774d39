#!/usr/bin/env bash
# CPU time per process per refresh of a steady-state capture, side by side with the tools a user
# would keep open instead, in one run per load (this machine's processes plus 500, 2,000 and 5,000
# sleepers): btop (update_ms 1000) and htop (-d 10), each in a detached tmux pane for 30 s, their
# refreshes counted from their reads of /proc/loadavg (one per refresh in both); ps reading the
# same facts; and two floors: the stat and status files opened, read and closed for every pid, and
# the same facts through files held open (stat by pread, credentials by the pidfd info query, the
# descriptor count by fstat of the held fd folder). Installs btop, htop, tmux, strace and perf
# when missing (benchmark only). The last line carries the ratios at 5,000.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${KESTRUNE_BUILD_DIR:-build}"
window="${KESTRUNE_PEER_SECONDS:-30}"
loads="${KESTRUNE_PEER_LOADS:-0 500 2000 5000}"
# An older build's capture benchmark, for a before/after column in the same run (optional).
baseline="${KESTRUNE_BASELINE_BENCH:-}"

missing=()
for tool in btop htop tmux strace perf; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  packages=("${missing[@]/#perf/linux-perf}")
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${packages[@]}" >/dev/null
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_capture_bench -j 4 >/dev/null
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work="$(mktemp -d)"
sleepers=()
session="kestrune-peers-$$"
cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

clk_tck="$(getconf CLK_TCK)"
# CPU seconds (user + system) a process has used so far.
cpu_seconds() { awk -v t="$clk_tck" '{ sub(/.*\) /, ""); print ($12 + $13) / t }' "/proc/$1/stat"; }
# find fails when a process ends while it lists /proc; on a busy machine that is every time.
process_count() { { find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null || true; } | wc -l; }

# Runs a peer in a detached tmux pane; prints "<cpu µs per refresh per process> <refreshes>".
# A first window traced with strace gives the peer's opens per refresh (each refresh reads
# /proc/loadavg once). Tracing slows the peer, so the quoted CPU time is that of a second,
# untraced window, in which perf counts the opens in the kernel; the refreshes of that window are
# its opens divided by the opens per refresh.
measure_peer() {
  local name="$1"; shift
  local home="$work/home-$name"
  mkdir -p "$home/.config/btop"
  printf 'update_ms = 1000\n' >"$home/.config/btop/btop.conf"
  tmux kill-session -t "$session" 2>/dev/null || true
  tmux new-session -d -s "$session" -x 200 -y 60 "env HOME=$home TERM=xterm-256color LANG=C.UTF-8 $*"
  local pid=""
  for _ in $(seq 100); do
    pid="$(pgrep -n -x "$name" || true)"
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "nan 0"; return; }
  sleep 5  # warm-up: the first refreshes read every process's static files
  timeout "$window" strace -f -qq -e trace=openat -e signal=none -p "$pid" -o "$work/$name.trace" 2>/dev/null || true
  local traced_refreshes traced_opens
  traced_refreshes="$(grep -c '"/proc/loadavg"' "$work/$name.trace" || true)"
  traced_opens="$(grep -c 'openat(' "$work/$name.trace" || true)"
  sleep 2  # the peer catches up once the tracer has let go
  local before after opens procs
  before="$(cpu_seconds "$pid")"
  perf stat -x, -e syscalls:sys_enter_openat -p "$pid" -o "$work/$name.perf" -- sleep "$window" >/dev/null 2>&1 || true
  after="$(cpu_seconds "$pid")"
  opens="$(awk -F, '/sys_enter_openat/ { print $1 }' "$work/$name.perf" 2>/dev/null || true)"
  procs="$(process_count)"
  tmux kill-session -t "$session" 2>/dev/null || true
  awk -v a="$after" -v b="$before" -v o="${opens:-0}" -v tr="$traced_refreshes" -v to="$traced_opens" -v p="$procs" \
    'BEGIN { r = (tr > 0 && to > 0) ? o * tr / to : 0
             if (r < 1) { print "nan 0" } else { printf "%.2f %.0f\n", (a - b) * 1e6 / r / p, r } }'
}

rows=()
result=""
for extra in $loads; do
  while [ ${#sleepers[@]} -lt "$extra" ]; do
    sleep 100000 &
    sleepers+=($!)
  done
  sleep 1
  # One process per benchmark: the capture's held files stay open until its process ends and
  # would otherwise leave the floors short of descriptors.
  csv=""
  for bench in BM_EngineSnapshot BM_ProcfsFloor BM_HeldFloor BM_Ps; do
    csv+="$("$build/bench/bench_capture_bench" --benchmark_filter="^$bench\$" --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)"$'\n'
  done
  median() { printf '%s\n' "$csv" | awk -F, -v name="\"$1_median\"" -v col="$2" '$1 == name { print $col }'; }
  procs="$(process_count)"
  before="-"
  if [ -n "$baseline" ]; then
    before_ns="$("$baseline" --benchmark_filter='^BM_EngineSnapshot$' --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
      awk -F, '$1 == "\"BM_EngineSnapshot_median\"" { print $4 }')"
    before="$(awk -v t="$before_ns" -v p="$procs" 'BEGIN { printf "%.2f", t / p }')"
  fi
  capture="$(awk -v t="$(median BM_EngineSnapshot 4)" -v p="$procs" 'BEGIN { printf "%.2f", t / p }')"
  floor="$(awk -v t="$(median BM_ProcfsFloor 4)" -v p="$procs" 'BEGIN { printf "%.2f", t / p }')"
  held="$(awk -v t="$(median BM_HeldFloor 4)" -v p="$procs" 'BEGIN { printf "%.2f", t / p }')"
  ps_us="$(awk -v t="$(median BM_Ps 3)" -v p="$procs" 'BEGIN { printf "%.2f", t / p }')"
  read -r btop_us btop_refreshes < <(measure_peer btop btop --utf-force)
  read -r htop_us htop_refreshes < <(measure_peer htop htop -d 10)
  rows+=("$(printf '%9s %9s %9s %9s %9s %9s %9s %9s' "$procs" "$capture" "$before" "$btop_us" "$htop_us" "$ps_us" "$floor" "$held")")
  echo "load $extra: processes=$procs btop_refreshes=$btop_refreshes htop_refreshes=$htop_refreshes" >&2
  result="$(awk -v c="$capture" -v b="$btop_us" -v f="$held" -v h="$htop_us" \
    'BEGIN { printf "capture_vs_peers btop_ratio=%.3f floor_ratio=%.3f htop_ratio=%.3f", c / b, c / f, c / h }')"
done

echo "CPU µs per process per refresh (medians; capture single-threaded, network sampling off)"
printf '%9s %9s %9s %9s %9s %9s %9s %9s\n' processes capture baseline btop htop ps floor held_floor
printf '%s\n' "${rows[@]}"
echo "$result"
