#!/usr/bin/env bash
# CPU time per process per refresh of a steady-state capture, side by side with the tools a user
# would keep open instead, in one run per load (this machine's processes plus 500, 2,000 and 5,000
# sleepers). Columns:
#   capture     the core's capture alone (bench_capture_bench BM_EngineSnapshot: every thread of
#               the benchmark process, network stage off; no wire encoding, no bridge, no app)
#   pipeline    what the app's poll costs up to its records: the snapshot call through the bridge
#               into the real core library, capture with the network stage on, the reply encoded
#               and decoded (bench_snapshot_pipeline; the network tool's own process not counted)
#   btop, htop  the whole programs: btop (update_ms 1000) and htop (-d 10), each in a detached pane
#               of its own tmux server for 30 s, their refreshes counted from their reads of
#               /proc/loadavg (one per refresh in both)
#   ps          ps's own CPU time (from its exit status) reading the same facts
#   floor       the stat and status files opened, read once and closed for every pid
#   held_floor  the same facts through files held open (stat by pread, credentials by the pidfd
#               info query, the descriptor count by fstat of the held fd folder), per process held:
#               past the descriptor limit (three per process) the rest are left out, and counted
# Each figure is divided by the processes it covered: the benchmarks' own mean per iteration, and
# for the peers the mean of a count taken every second of their window. For the whole open window
# against whole peer programs, see window_vs_peers.sh. Installs btop, htop, tmux, strace and perf
# when missing (benchmark only). Each row is printed as soon as it is measured. The last line
# carries the ratios at the last load: the poll through the bridge (pipeline) against btop and
# htop, whole programs against the part of the app that does the same work, and the capture alone
# against the held-file floor.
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
cmake --build "$build" --target bench_capture_bench bench_snapshot_pipeline kestrune_core -j 3 >/dev/null
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work="$(mktemp -d)"
sleepers=()
socket="kestrune-peers-$$"
counter=""
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -z "$counter" ] || kill "$counter" 2>/dev/null || true
  [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

clk_tck="$(getconf CLK_TCK)"
# CPU seconds (user + system) a process has used so far.
cpu_seconds() { awk -v t="$clk_tck" '{ sub(/.*\) /, ""); print ($12 + $13) / t }' "/proc/$1/stat"; }
# Processes now: the shell's own listing, which a process ending meanwhile cannot fail.
process_count() {
  local pids=(/proc/[0-9]*)
  echo "${#pids[@]}"
}

# Runs benchmark $2 of binary $1 (three repetitions) and prints the medians of
# "<cpu µs> <processes> <child_cpu_us> <not_held>" (counters it does not report read 0).
bench_medians() {
  "$1" --benchmark_filter="^$2(/|\$)" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null | awk -F, -v name="$2" '
      NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i } next }
      { n = $1; gsub(/"/, "", n) }
      index(n, name) == 1 && n ~ /_median$/ {
        printf "%s %s %s %s\n", $column["cpu_time"], $column["processes"] + 0,
          ("child_cpu_us" in column) ? $column["child_cpu_us"] + 0 : 0,
          ("not_held" in column) ? $column["not_held"] + 0 : 0 }'
}
per_process() { awk -v t="$1" -v p="$2" 'BEGIN { if (p > 0) printf "%.2f", t / p; else print "nan" }'; }

# Runs a peer in a detached pane of its own tmux server; prints
# "<cpu µs per refresh per process> <refreshes> <mean processes>".
# A first window traced with strace gives the peer's opens per refresh (each refresh reads
# /proc/loadavg once). Tracing slows the peer, so the quoted CPU time is that of a second,
# untraced window, in which perf counts the opens in the kernel; the refreshes of that window are
# its opens divided by the opens per refresh.
measure_peer() {
  local name="$1"; shift
  local home="$work/home-$name"
  mkdir -p "$home/.config/btop"
  printf 'update_ms = 1000\n' >"$home/.config/btop/btop.conf"
  tmux -L "$socket" kill-server 2>/dev/null || true
  tmux -L "$socket" -f /dev/null new-session -d -s peer -x 200 -y 60 \
    "exec env HOME=$home TERM=xterm-256color LANG=C.UTF-8 $*"
  local pid
  pid="$(tmux -L "$socket" list-panes -t peer -F '#{pane_pid}')"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || { echo "nan 0 0"; return; }
  sleep 5  # warm-up: the first refreshes read every process's static files
  # Traced, a peer refreshes more slowly: with many processes it may need a longer stretch to show
  # two refreshes.
  local traced_refreshes traced_opens traced
  for traced in "$window" $((window * 3)); do
    timeout "$traced" strace -f -qq -e trace=openat -e signal=none -p "$pid" -o "$work/$name.trace" 2>/dev/null || true
    traced_refreshes="$(grep -c '"/proc/loadavg"' "$work/$name.trace" || true)"
    traced_opens="$(grep -c 'openat(' "$work/$name.trace" || true)"
    [ "$traced_refreshes" -lt 2 ] || break
  done
  sleep 2  # the peer catches up once the tracer has let go
  local before after opens procs
  (while :; do process_count; sleep 1; done) >"$work/counts" &
  counter=$!
  before="$(cpu_seconds "$pid")"
  perf stat -x, -e syscalls:sys_enter_openat -p "$pid" -o "$work/$name.perf" -- sleep "$window" >/dev/null 2>&1 || true
  after="$(cpu_seconds "$pid")"
  kill "$counter" 2>/dev/null || true
  wait "$counter" 2>/dev/null || true
  counter=""
  opens="$(awk -F, '/sys_enter_openat/ { print $1 }' "$work/$name.perf" 2>/dev/null || true)"
  procs="$(awk '{ sum += $1 } END { if (NR > 0) printf "%.0f", sum / NR; else print 0 }' "$work/counts")"
  tmux -L "$socket" kill-server 2>/dev/null || true
  awk -v a="$after" -v b="$before" -v o="${opens:-0}" -v tr="$traced_refreshes" -v to="$traced_opens" -v p="$procs" \
    'BEGIN { r = (tr > 0 && to > 0) ? o * tr / to : 0
             if (r < 1 || p < 1) { print "nan 0", p } else { printf "%.2f %.0f %d\n", (a - b) * 1e6 / r / p, r, p } }'
}

# Rows are printed as they are measured, so a run cut short keeps what it measured.
echo "CPU µs per process per refresh (medians of 3; each divided by the processes it covered)"
printf '%9s %9s %9s %9s %9s %9s %9s %9s %9s\n' processes capture pipeline baseline btop htop ps floor held_floor
result=""
for extra in $loads; do
  while [ ${#sleepers[@]} -lt "$extra" ]; do
    sleep 100000 &
    sleepers+=($!)
  done
  sleep 1
  # One process per benchmark: the capture's held files stay open until its process ends and
  # would otherwise leave the floors short of descriptors.
  read -r capture_t capture_p _ _ < <(bench_medians "$build/bench/bench_capture_bench" BM_EngineSnapshot)
  read -r pipeline_t pipeline_p _ _ < <(bench_medians "$build/bench/bench_snapshot_pipeline" BM_SnapshotThroughBridge)
  read -r floor_t floor_p _ _ < <(bench_medians "$build/bench/bench_capture_bench" BM_ProcfsFloor)
  read -r held_t held_p _ not_held < <(bench_medians "$build/bench/bench_capture_bench" BM_HeldFloor)
  read -r _ ps_p ps_child _ < <(bench_medians "$build/bench/bench_capture_bench" BM_Ps)
  before="-"
  if [ -n "$baseline" ]; then
    read -r before_t before_p _ _ < <(bench_medians "$baseline" BM_EngineSnapshot)
    # An older benchmark without the counter: divide by the processes counted now.
    [ "${before_p:-0}" != 0 ] || before_p="$(process_count)"
    before="$(per_process "$before_t" "$before_p")"
  fi
  capture="$(per_process "$capture_t" "$capture_p")"
  pipeline="$(per_process "$pipeline_t" "$pipeline_p")"
  floor="$(per_process "$floor_t" "$floor_p")"
  held="$(per_process "$held_t" "$held_p")"
  ps_us="$(per_process "$ps_child" "$ps_p")"
  read -r btop_us btop_refreshes btop_p < <(measure_peer btop btop --utf-force)
  read -r htop_us htop_refreshes htop_p < <(measure_peer htop htop -d 10)
  printf '%9s %9s %9s %9s %9s %9s %9s %9s %9s\n' "$capture_p" "$capture" "$pipeline" "$before" "$btop_us" "$htop_us" "$ps_us" "$floor" "$held"
  echo "load $extra: processes capture=$capture_p pipeline=$pipeline_p floor=$floor_p held=$held_p" \
    "(not held: $not_held) ps=$ps_p btop=$btop_p htop=$htop_p;" \
    "btop_refreshes=$btop_refreshes htop_refreshes=$htop_refreshes" >&2
  # Like with like first: the poll through the bridge up to the app's records against whole peers;
  # then the capture alone against the held-file floor (both without the bridge).
  result="$(awk -v c="$capture" -v w="$pipeline" -v b="$btop_us" -v f="$held" -v h="$htop_us" \
    'function ratio(x, y) { return (x + 0 > 0 && y + 0 > 0) ? sprintf("%.3f", x / y) : "nan" }
     BEGIN { printf "capture_vs_peers pipeline_btop_ratio=%s pipeline_htop_ratio=%s capture_floor_ratio=%s",
             ratio(w, b), ratio(w, h), ratio(c, f) }')"
done
echo "$result"
