#!/usr/bin/env bash
# The whole open window beside the process viewers a user would keep open instead, in one run: for
# each load (this machine's processes plus KESTRUNE_PEER_LOADS extra sleeping processes, default
# "0 1000 5000 20000"), all programs run at the same time on the same processes, so that the
# machine's swings fall on all alike, each set to a 1-second refresh with a fresh HOME, over
# windows of KESTRUNE_PEER_SECONDS (default 60) after a KESTRUNE_PEER_WARMUP-second warm-up
# (default 10; three windows at the middle load KESTRUNE_PEER_MID_LOAD, default 5000, one at the
# others; medians over the windows):
#   btop (update_ms 1000) and htop -d 10, each in a detached pane of its own tmux server;
#   qps (interval 1000; it lists /proc about every 1.3 s whatever its interval says, and the tables
#   show the pace each program kept) and gnome-system-monitor (update-interval 1000, processes tab), each on
#   its own Xvfb with a session bus of its own; Kestrune (build/bundle/bin/kestrune as a user
#   starts it, on its default live tree) on its own Xvfb.
# For each program and window:
#   CPU as a share of one core (and the part of it spent in the kernel), from /proc, of the program,
#   every descendant and the children they reaped (Kestrune's network-statistics tool and the
#   `script` that runs it count), read at the two ends of the window;
#   RSS of the same set at the end of the window; its display or terminal server's CPU (not counted
#   in the program's share);
#   its refreshes, counted in the same window by one kernel trace of all programs (bpftrace on the
#   openat and pread64 system-call tracepoints, stamped on the clock the CPU reads use): btop, htop,
#   qps and gnome-system-monitor each open the /proc folder itself once per refresh to list the
#   processes; Kestrune holds /proc/loadavg open and reads it once per poll. Only events between the
#   two CPU reads count. The trace adds a check of the process id to every openat on the machine
#   and a read of at most 7 bytes of the name to those of the programs; it is the same for all.
# From these, the CPU per process per refresh (the process count divisor is the mean of the counts
# at the start and the end of the window), and the refreshes per minute: the count times 60 over the
# window's measured length, from its first CPU reading to its last (reading the process sets of
# every program makes a window longer than KESTRUNE_PEER_SECONDS, the more so at large loads).
# A program that ends during its warm-up or a window, or whose refreshes cannot be counted (no
# refresh of Kestrune's seen in a window, no held loadavg for Kestrune, the trace not starting or
# seeing no program refresh), is named on standard error and the run fails with status 1: no
# program drops out of the comparison. A peer that runs through a window spending CPU while the
# trace counts the others, but finishes no refresh in it (gnome-system-monitor at +20,000, whose
# refresh outlasts a minute), was counted as none: its per-refresh cost reads "slower" and it is
# never taken for the cheapest.
# At the middle load Kestrune's window stays open KESTRUNE_PEER_GROWTH_TO seconds (default 420, the
# end of the seventh minute); its RSS is read at KESTRUNE_PEER_GROWTH_FROM (default 120) and at the
# end, the peers being closed once the windows are done. After the largest load, Kestrune stays open
# while the sleepers end and its RSS is read again KESTRUNE_PEER_AFTER_SECONDS (default 60) later.
# The default run takes about 13 minutes. KESTRUNE_PEER_SMOKE=1 is a short run to check the script
# itself (8-s windows, loads 0 200 1000 with 200 as the middle one, RSS growth from 10 to 30 s): its
# figures mean nothing, and its _5k figures are those of the middle load, the _20k ones those of the
# largest.
# Every table goes to standard output; progress and notes to standard error. Last line:
#   window_vs_peers cpu_ratio_5k=<> cpu_ratio_20k=<> polls_20k=<> rss_kb_per_process=<> rss_after_mb=<> max_refreshes_60s=<> rss_growth_pct_5k=<>
# ratios: Kestrune's CPU per process per refresh over the cheapest peer's at the middle and the
# largest load ("nan" when that load is not run); polls_20k: Kestrune's refreshes per measured
# minute at the largest load; KB per process: (Kestrune's RSS at the largest load − at the smallest) / the extra
# sleepers added between them; rss_after_mb: its RSS after the largest load ended, in MB;
# max_refreshes_60s: the most refreshes any program was credited in one window, per measured
# minute (at a 1-second refresh no more than 61 in a window of 60 s or more; a window credited
# more refreshes than its whole seconds plus one fails the run, as the trace must then have
# counted something other than refreshes); rss_growth_pct_5k: Kestrune's RSS growth at the middle load from
# the growth start to its end, in % of the first. The line before it gives the ratios of the shares
# of a core. Each program's own mean count of processes is in the second table.
# Figures are from one run on a machine that may be busy with other work; compare columns of the
# same run. Installs the peers, xvfb, tmux and bpftrace from Debian when missing. Needs root for
# the trace. Global kernel settings it changes are said on standard error and restored at the end:
# pid_max and threads-max when the largest load needs more, and a tracefs mount when none is there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
app="${KESTRUNE_APP:-$root/build/bundle/bin/kestrune}"
if [ "${KESTRUNE_PEER_SMOKE:-0}" = 1 ]; then
  defaults=(8 "0 200 1000" 200 3 10 30 5)
else
  defaults=(60 "0 1000 5000 20000" 5000 10 120 420 60)
fi
seconds="${KESTRUNE_PEER_SECONDS:-${defaults[0]}}"
loads="${KESTRUNE_PEER_LOADS:-${defaults[1]}}"
mid_load="${KESTRUNE_PEER_MID_LOAD:-${defaults[2]}}"
warmup="${KESTRUNE_PEER_WARMUP:-${defaults[3]}}"
growth_from="${KESTRUNE_PEER_GROWTH_FROM:-${defaults[4]}}"
growth_to="${KESTRUNE_PEER_GROWTH_TO:-${defaults[5]}}"
after_seconds="${KESTRUNE_PEER_AFTER_SECONDS:-${defaults[6]}}"
programs="${KESTRUNE_PEER_PROGRAMS:-btop htop qps gnome-system-monitor kestrune}"
mid_windows=3

fail() {
  echo "window_vs_peers: $*" >&2
  exit 1
}
[ -x "$app" ] || fail "build the app first: cmake --build build --target kestrune"
[ "$(id -u)" -eq 0 ] || fail "the refresh counts come from a kernel trace: run as root"
case " $loads " in *" $mid_load "*) ;; *) fail "the middle load $mid_load is not among the loads ($loads)" ;; esac
# The growth is read with Kestrune's window open all along: its end comes after the windows.
if [ "$growth_from" -ge "$growth_to" ] || [ "$((warmup + mid_windows * seconds + 2))" -gt "$growth_to" ]; then
  fail "the RSS growth ($growth_from s to $growth_to s after the start) must end after the warm-up and the windows ($((warmup + mid_windows * seconds)) s)"
fi

missing=()
for pair in btop:btop htop:htop qps:qps gnome-system-monitor:gnome-system-monitor Xvfb:xvfb \
  tmux:tmux dbus-run-session:dbus-daemon bpftrace:bpftrace python3:python3 cc:gcc; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work="$(mktemp -d)"
cc -O2 -o "$work/sleepers" "$here/sleepers.c"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
tree() { "$python" "$here/proc_tree.py" "$@"; }
clk_tck="$(getconf CLK_TCK)"

sleeper_groups=()
program_pids=()
server_pids=()
tmux_socket="kestrune-peers-$$"
restore=()
tracefs_mounted=""
trace_pid=""
stop_pids() {
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null || true
  local alive one
  for _ in $(seq 100); do
    alive=0
    for one in "$@"; do kill -0 "$one" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && return 0
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null || true
}
end_sleepers() {
  local group
  for group in "${sleeper_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${sleeper_groups[@]}"; do wait "$group" 2>/dev/null || true; done
  sleeper_groups=()
}
cleanup() {
  set +e
  [ -z "$trace_pid" ] || stop_pids "$trace_pid"
  for name in $programs; do tmux -L "$tmux_socket-$name" kill-server 2>/dev/null; done
  stop_pids "${program_pids[@]}" "${server_pids[@]}"
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$tmux_socket"-*
  end_sleepers
  for setting in "${restore[@]}"; do
    echo "${setting#*=}" >"${setting%%=*}" && echo "note: restored ${setting%%=*} to ${setting#*=}" >&2
  done
  if [ -n "$tracefs_mounted" ]; then
    umount "$tracefs_mounted" && echo "note: unmounted the tracefs at $tracefs_mounted" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The trace reads the tracepoints' formats from a tracefs.
if ! grep -qs ' tracefs ' /proc/mounts; then
  mount -t tracefs nodev /sys/kernel/tracing || fail "cannot mount a tracefs at /sys/kernel/tracing for the trace"
  tracefs_mounted=/sys/kernel/tracing
  echo "note: mounted a tracefs at /sys/kernel/tracing for the trace; it is unmounted at the end" >&2
fi

# Room for the largest load: every process and thread takes a pid.
max_extra=0
for extra in $loads; do [ "$extra" -gt "$max_extra" ] && max_extra="$extra"; done
tasks_now="$(awk '{ split($4, n, "/"); print n[2] }' /proc/loadavg)"
need=$(( (tasks_now + max_extra + 4000) * 2 ))
for setting in /proc/sys/kernel/pid_max /proc/sys/kernel/threads-max; do
  current="$(cat "$setting")"
  if [ "$current" -lt "$need" ]; then
    if echo "$need" >"$setting" 2>/dev/null; then
      restore+=("$setting=$current")
      echo "note: raised $setting from $current to $need for the largest load; it is restored at the end" >&2
    else
      echo "note: cannot raise $setting from $current to $need" >&2
    fi
  fi
done
if [ "$(ulimit -u)" != unlimited ] && [ "$(ulimit -u)" -lt "$need" ]; then
  ulimit -u "$need" 2>/dev/null || ulimit -u "$(ulimit -Hu)" 2>/dev/null || true
fi

sleeper_count=0
# Brings the extra sleeping processes to $1.
set_sleepers() {
  local want="$1"
  if [ "$want" -lt "$sleeper_count" ]; then end_sleepers; sleeper_count=0; fi
  [ "$want" -gt "$sleeper_count" ] || return 0
  local out="$work/sleepers-${#sleeper_groups[@]}.out"
  "$work/sleepers" "$((want - sleeper_count))" >"$out" &
  local group=$!
  sleeper_groups+=("$group")
  until grep -q '^ready' "$out"; do
    kill -0 "$group" 2>/dev/null || fail "the sleepers could not be started"
    sleep 0.2
  done
  sleeper_count="$want"
}

sleepers_alive() {
  local group
  for group in "${sleeper_groups[@]}"; do
    kill -0 "$group" 2>/dev/null || fail "the sleepers ended before their time"
  done
}

# CPU ticks of one process alone.
own_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Starts an Xvfb on a free display; sets display and server_pid.
start_display() {
  local file="$work/display-$1"
  : >"$file"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$file" 2>"$work/xvfb-$1.log" &
  server_pid=$!
  server_pids+=("$server_pid")
  until [ -s "$file" ]; do
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/xvfb-$1.log" >&2; fail "Xvfb did not start"; }
    sleep 0.05
  done
  display=":$(tr -d '[:space:]' <"$file")"
}

# Starts program $1 with HOME $2; sets pid and server_pid.
start_program() {
  local name="$1" home="$2"
  local env_vars=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8)
  mkdir -p "$home/.config" "$home/run"
  chmod 700 "$home/run"
  case "$name" in
    btop | htop)
      local command=(htop -d 10)
      if [ "$name" = btop ]; then
        mkdir -p "$home/.config/btop"
        printf 'update_ms = 1000\n' >"$home/.config/btop/btop.conf"
        command=(btop --utf-force)
      fi
      tmux -L "$tmux_socket-$name" -f /dev/null new-session -d -s peer -x 200 -y 60 \
        "exec env ${env_vars[*]} TERM=xterm-256color ${command[*]}"
      pid="$(tmux -L "$tmux_socket-$name" list-panes -t peer -F '#{pane_pid}')"
      server_pid="$(tmux -L "$tmux_socket-$name" display-message -p '#{pid}')"
      server_pids+=("$server_pid")
      ;;
    qps | gnome-system-monitor | kestrune)
      start_display "$name"
      local command=("$name")
      if [ "$name" = qps ]; then
        mkdir -p "$home/.config/qps"
        printf '[General]\ninterval=1000\n' >"$home/.config/qps/qps.conf"
      elif [ "$name" = gnome-system-monitor ]; then
        mkdir -p "$home/.config/glib-2.0/settings"
        printf "[org/gnome/gnome-system-monitor]\nupdate-interval=1000\ncurrent-tab='processes'\n" \
          >"$home/.config/glib-2.0/settings/keyfile"
        env_vars+=(GSETTINGS_BACKEND=keyfile NO_AT_BRIDGE=1)
      else
        command=("$app")
      fi
      # qps and gnome-system-monitor expect a session bus (qps quits without one); Kestrune does not.
      local runner=()
      [ "$name" = kestrune ] || runner=(dbus-run-session --)
      # shellcheck disable=SC2016
      env "${env_vars[@]}" DISPLAY="$display" "${runner[@]}" sh -c 'echo $$ >"$0"; exec "$@"' \
        "$home/pid" "${command[@]}" >/dev/null 2>"$work/$name.err" &
      local started=$!
      program_pids+=("$started")
      until [ -s "$home/pid" ]; do
        kill -0 "$started" 2>/dev/null || { cat "$work/$name.err" >&2; fail "$name did not start"; }
        sleep 0.05
      done
      pid="$(cat "$home/pid")"
      ;;
  esac
  program_pids+=("$pid")
}

# Closes the given programs, their descendants and their display or terminal servers.
stop_some() {
  local name pids=() servers=() line
  for name in "$@"; do pids+=("${pid_of[$name]}"); done
  if [ ${#pids[@]} -gt 0 ]; then
    # Descendants first listed, then every one ended (a sampler's `script` and tool go too).
    local set=()
    while read -r line; do
      IFS=, read -r -a set <<<"${line##* }"
      pids+=("${set[@]}")
    done < <(tree sample "${pids[@]}" 2>/dev/null || true)
  fi
  for name in "$@"; do
    tmux -L "$tmux_socket-$name" kill-server 2>/dev/null || true
    servers+=("${server_of[$name]}")
  done
  stop_pids "${pids[@]}" "${servers[@]}"
}

# The median of the numbers given ("nan" ones left out; "nan" when none is left).
# The median of the figures; "slower" (no refresh finished in the window) counts as larger than any
# figure, and a median that falls on it reads "slower".
median() {
  printf '%s\n' "$@" | awk '$1 == "slower" { v[n++] = 1e300; next } $1 != "nan" { v[n++] = $1 + 0 } END {
    if (n == 0) { print "nan"; exit }
    for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    m = (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
    if (m >= 1e299) print "slower"; else print m }'
}

# Names the programs among $@ that no longer run, or nothing.
gone_programs() {
  local name gone=""
  for name in "$@"; do kill -0 "${pid_of[$name]}" 2>/dev/null || gone+=" $name"; done
  echo "${gone# }"
}

# Reads every program's process set at one moment into $1, failing with the names of those that
# ended; $2 says when (for the message).
sample_programs() {
  local out="$1" when="$2" roots=() name
  for name in $programs; do roots+=("${pid_of[$name]}"); done
  if ! tree sample "${roots[@]}" >"$out" 2>"$work/sample.err"; then
    local gone
    gone="$(gone_programs $programs)"
    fail "${gone:-a program} ended $when: $(cat "$work/sample.err")"
  fi
  [ "$(wc -l <"$out")" -eq "$(wc -w <<<"$programs")" ] || fail "the process sets could not be read $when"
}

# Starts the trace that counts every program's refreshes: one line "<pid> <monotonic ns>" per
# refresh. Returns once it runs (it has seen this shell open a marker file).
start_trace() {
  local name script="$work/refreshes.bt" marker="$work/trace-ready" self="$BASHPID"
  : >"$marker"
  : >"$script"
  for name in $programs; do
    if [ "$name" = kestrune ]; then
      printf 'tracepoint:syscalls:sys_enter_pread64 /pid == %s && args->fd == %s/ { printf("%%d %%llu\\n", pid, nsecs); }\n' \
        "${pid_of[$name]}" "${loadavg_fd_of[$name]}" >>"$script"
    else
      printf 'tracepoint:syscalls:sys_enter_openat /pid == %s/ { if (str(args->filename, 7) == "/proc") { printf("%%d %%llu\\n", pid, nsecs); } }\n' \
        "${pid_of[$name]}" >>"$script"
    fi
  done
  printf 'tracepoint:syscalls:sys_enter_openat /pid == %s/ { if (str(args->filename) == "%s") { printf("ready\\n"); } }\n' \
    "$self" "$marker" >>"$script"
  bpftrace -B line "$script" >"$work/refreshes.out" 2>"$work/refreshes.err" &
  trace_pid=$!
  local tries=0
  until grep -q '^ready' "$work/refreshes.out"; do
    kill -0 "$trace_pid" 2>/dev/null || { grep -v WARNING "$work/refreshes.err" >&2; fail "the refresh trace did not start, so no refresh can be counted"; }
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || fail "the refresh trace did not start within a minute, so no refresh can be counted"
    : <"$marker"
    sleep 0.1
  done
}

stop_trace() {
  kill -INT "$trace_pid" 2>/dev/null || true
  wait "$trace_pid" 2>/dev/null || true
  trace_pid=""
}

declare -A pid_of server_of loadavg_fd_of
declare -A cpu rss procs refreshes us sys_us server
declare -A per_minute
declare -A raw_cpu raw_sys_share raw_us raw_sys raw_rss raw_procs raw_refreshes raw_per_minute raw_length raw_server
after_kb=""
growth_first_kb=""
growth_last_kb=""
max_load=""
for extra in $loads; do max_load="$extra"; done
max_refreshes=""

# Measures every program at once at load $1 over $2 windows: all of them run side by side on the
# same processes, so that the machine's swings fall on all alike. Per program and window: CPU share,
# RSS at the end, processes, refreshes and the display or terminal server's CPU; the medians over
# the windows are kept.
measure_all() {
  local load="$1" windows="$2" name home pid server_pid display
  for name in $programs; do
    home="$work/home-$name-$load"
    start_program "$name" "$home"
    pid_of[$name]="$pid"
    server_of[$name]="$server_pid"
  done
  local started=$SECONDS growth_reader=""
  if [ "$load" = "$mid_load" ] && [ -n "${pid_of[kestrune]:-}" ]; then
    # The first RSS read of the growth, taken while the windows run.
    (
      sleep "$growth_from"
      tree sample "${pid_of[kestrune]}" 2>/dev/null | awk '{ print $3 }' >"$work/growth-first"
    ) &
    growth_reader=$!
  fi
  sleep "$warmup"
  local gone
  gone="$(gone_programs $programs)"
  [ -z "$gone" ] || { for name in $gone; do cat "$work/$name.err" >&2 2>/dev/null || true; done; fail "$gone ended during the warm-up at +$load"; }
  for name in $programs; do
    loadavg_fd_of[$name]=""
    if [ "$name" = kestrune ]; then
      # One pass over its descriptors (it holds thousands): the one that links to the loadavg.
      local one
      one="$(find /proc/"${pid_of[$name]}"/fd -mindepth 1 -maxdepth 1 -lname /proc/loadavg -print -quit 2>/dev/null || true)"
      [ -n "$one" ] || fail "kestrune's refreshes cannot be counted at +$load: it holds no descriptor of /proc/loadavg"
      loadavg_fd_of[$name]="${one##*/}"
    fi
  done
  sleepers_alive
  local window
  for window in $(seq "$windows"); do
    local -A server0_of
    start_trace
    sample_programs "$work/first" "before window $window at +$load"
    for name in $programs; do server0_of[$name]="$(own_ticks "${server_of[$name]}")"; done
    sleep "$seconds"
    sample_programs "$work/last" "during window $window at +$load"
    stop_trace
    gone="$(gone_programs $programs)"
    [ -z "$gone" ] || fail "$gone ended during window $window at +$load"
    local i=0 first last
    exec 3<"$work/first" 4<"$work/last"
    for name in $programs; do
      read -r first <&3
      read -r last <&4
      local t0 t1 ticks0 ticks1 rss1 procs0 procs1 server1 sys0 sys1 counted
      read -r t0 ticks0 _ procs0 sys0 _ <<<"$first"
      read -r t1 ticks1 rss1 procs1 sys1 _ <<<"$last"
      server1="$(own_ticks "${server_of[$name]}")"
      counted="$(awk -v p="${pid_of[$name]}" -v t0="$t0" -v t1="$t1" \
        '$1 == p && $2 / 1e9 >= t0 && $2 / 1e9 < t1 { n++ } END { print n + 0 }' "$work/refreshes.out")"
      if [ "$counted" -eq 0 ]; then
        local marker="an open of the /proc folder"
        [ "$name" != kestrune ] || marker="a read of its held /proc/loadavg (descriptor ${loadavg_fd_of[$name]})"
        # A peer that is still running and spends CPU but finished no refresh in the window (its
        # refresh takes longer than the window) was counted: none. It stays in the tables with
        # no per-refresh figure ("slower"), so it can never be taken for the cheapest. Anything
        # else without a refresh means the count itself failed.
        if [ "$name" = kestrune ] || [ "$ticks1" -le "$ticks0" ] || ! awk -v p="${pid_of[$name]}" \
          -v t0="$t0" -v t1="$t1" '$1 != p && $2 / 1e9 >= t0 && $2 / 1e9 < t1 { n++ } END { exit !n }' \
          "$work/refreshes.out"; then
          fail "$name's refreshes could not be counted in window $window at +$load: the trace saw no refresh ($marker) in $seconds s"
        fi
        echo "note: $name finished no refresh in window $window at +$load while it ran ($marker); its per-refresh cost reads \"slower\"" >&2
      fi
      raw_refreshes[$name,$load,$window]="$counted"
      raw_cpu[$name,$load,$window]="$(awk -v t0="$t0" -v t1="$t1" -v a="$ticks0" -v b="$ticks1" -v hz="$clk_tck" \
        'BEGIN { printf "%.2f", (b - a) / hz * 100 / (t1 - t0) }')"
      raw_sys_share[$name,$load,$window]="$(awk -v t0="$t0" -v t1="$t1" -v a="$sys0" -v b="$sys1" -v hz="$clk_tck" \
        'BEGIN { printf "%.2f", (b - a) / hz * 100 / (t1 - t0) }')"
      raw_procs[$name,$load,$window]="$(( (procs0 + procs1) / 2 ))"
      raw_us[$name,$load,$window]="$(awk -v a="$ticks0" -v b="$ticks1" -v hz="$clk_tck" -v f="$counted" \
        -v p="${raw_procs[$name,$load,$window]}" 'BEGIN { if (f == 0) print "slower"; else printf "%.1f", (b - a) / hz * 1e6 / f / p }')"
      raw_sys[$name,$load,$window]="$(awk -v a="$sys0" -v b="$sys1" -v hz="$clk_tck" -v f="$counted" \
        -v p="${raw_procs[$name,$load,$window]}" 'BEGIN { if (f == 0) print "slower"; else printf "%.1f", (b - a) / hz * 1e6 / f / p }')"
      raw_rss[$name,$load,$window]="$rss1"
      raw_server[$name,$load,$window]="$(awk -v a="${server0_of[$name]}" -v b="$server1" -v hz="$clk_tck" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.1f", (b - a) * 100 / hz / (t1 - t0) }')"
      raw_length[$name,$load,$window]="$(awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", t1 - t0 }')"
      raw_per_minute[$name,$load,$window]="$(awk -v n="$counted" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", n * 60 / (t1 - t0) }')"
      max_refreshes="$(awk -v a="$max_refreshes" -v b="${raw_per_minute[$name,$load,$window]}" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }')"
      # A 1-second refresh gives at most one refresh per whole second of the window, plus one.
      awk -v n="$counted" -v t0="$t0" -v t1="$t1" 'BEGIN { exit !(n > int(t1 - t0) + 1) }' &&
        fail "$name was credited $counted refreshes in window $window at +$load, which lasted ${raw_length[$name,$load,$window]} s: more than a 1-second refresh gives, so the refresh count is wrong"
      if [ "$counted" -gt 0 ] && awk -v m="${raw_per_minute[$name,$load,$window]}" 'BEGIN { exit !(m < 55) }'; then
        echo "note: $name refreshed every $(awk -v n="$counted" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.2f", (t1 - t0) / n }') s in window $window at +$load, not at the 1 s it was set to" >&2
      fi
      echo "$name at +$load, window $window: cpu=${raw_cpu[$name,$load,$window]}% refreshes=$counted in ${raw_length[$name,$load,$window]} s (${raw_per_minute[$name,$load,$window]} a minute)" >&2
      i=$((i + 1))
    done
    exec 3<&- 4<&-
  done
  local peers=()
  for name in $programs; do [ "$name" = kestrune ] || peers+=("$name"); done
  if [ "$load" = "$mid_load" ] && [ -n "${pid_of[kestrune]:-}" ]; then
    # Kestrune's window stays open to the end of the growth; the peers are done.
    stop_some "${peers[@]}"
    wait "$growth_reader" || true
    growth_first_kb="$(cat "$work/growth-first" 2>/dev/null || true)"
    [ -n "$growth_first_kb" ] || fail "kestrune ended before its RSS growth was read ($growth_from s after its start at +$load)"
    local left=$((growth_to - (SECONDS - started)))
    [ "$left" -le 0 ] || sleep "$left"
    kill -0 "${pid_of[kestrune]}" 2>/dev/null || fail "kestrune ended before the end of its RSS growth at +$load"
    growth_last_kb="$(tree sample "${pid_of[kestrune]}" | awk '{ print $3 }')"
    stop_some kestrune
  elif [ "$load" = "$max_load" ] && [ -n "${pid_of[kestrune]:-}" ]; then
    # Kestrune stays open while the sleepers end; its RSS is read again a while later.
    stop_some "${peers[@]}"
    end_sleepers
    sleeper_count=0
    sleep "$after_seconds"
    kill -0 "${pid_of[kestrune]}" 2>/dev/null || fail "kestrune ended after the largest load, before its RSS was read again"
    after_kb="$(tree sample "${pid_of[kestrune]}" | awk '{ print $3 }')"
    stop_some kestrune
  else
    stop_some $programs
  fi
  program_pids=()
  server_pids=()
  for name in $programs; do
    local cpus=() uss=() syss=() rsss=() procss=() refs=() paces=() servers=()
    for window in $(seq "$windows"); do
      cpus+=("${raw_cpu[$name,$load,$window]}")
      refs+=("${raw_refreshes[$name,$load,$window]}")
      paces+=("${raw_per_minute[$name,$load,$window]}")
      uss+=("${raw_us[$name,$load,$window]}")
      syss+=("${raw_sys[$name,$load,$window]}")
      rsss+=("${raw_rss[$name,$load,$window]}")
      procss+=("${raw_procs[$name,$load,$window]}")
      servers+=("${raw_server[$name,$load,$window]}")
    done
    cpu[$name,$load]="$(median "${cpus[@]}")"
    us[$name,$load]="$(median "${uss[@]}")"
    sys_us[$name,$load]="$(median "${syss[@]}")"
    rss[$name,$load]="$(median "${rsss[@]}")"
    procs[$name,$load]="$(median "${procss[@]}")"
    refreshes[$name,$load]="$(median "${refs[@]}")"
    per_minute[$name,$load]="$(median "${paces[@]}")"
    server[$name,$load]="$(median "${servers[@]}")"
  done
}

windows_of() { if [ "$1" = "$mid_load" ]; then echo "$mid_windows"; else echo 1; fi; }

[ "${KESTRUNE_PEER_SMOKE:-0}" != 1 ] ||
  echo "note: smoke run; its figures mean nothing, its _5k figures are at +$mid_load and its _20k ones at +$max_load" >&2
for extra in $loads; do
  set_sleepers "$extra"
  measure_all "$extra" "$(windows_of "$extra")"
done
end_sleepers

echo "Every window: CPU % of one core (kernel part) | refreshes in the window (its length in s, refreshes per measured minute) | RSS MB at the end | processes on the machine | display/terminal server CPU %"
for extra in $loads; do
  for window in $(seq "$(windows_of "$extra")"); do
    printf '%-9s' "+$extra #$window"
    for name in $programs; do
      printf ' | %-12s %s' "$name" "$(awk -v c="${raw_cpu[$name,$extra,$window]}" -v s="${raw_sys_share[$name,$extra,$window]}" \
        -v f="${raw_refreshes[$name,$extra,$window]}" -v r="${raw_rss[$name,$extra,$window]}" \
        -v p="${raw_procs[$name,$extra,$window]}" -v v="${raw_server[$name,$extra,$window]}" \
        -v l="${raw_length[$name,$extra,$window]}" -v m="${raw_per_minute[$name,$extra,$window]}" \
        'BEGIN { printf "%.1f (%.1f) | %d (%.1f s, %.1f/min) | %.1f | %d | %.1f", c, s, f, l, m, r / 1024, p, v }')"
    done
    echo
  done
done
echo "All programs at once on the same processes, ${seconds}-s windows, each set to a 1-second refresh (medians of $mid_windows windows at +$mid_load); CPU % of one core / RSS MB at the end of the window"
printf '%-9s' "extra"
for name in $programs; do printf ' | %-21s' "$name"; done
echo
for extra in $loads; do
  printf '%-9s' "+$extra"
  for name in $programs; do
    printf ' | %-21s' "$(awk -v c="${cpu[$name,$extra]}" -v r="${rss[$name,$extra]}" 'BEGIN { printf "%.1f %% / %.1f MB", c, r / 1024 }')"
  done
  echo
done
echo "CPU µs per process per refresh (refreshes per measured minute, mean processes on the machine); display/terminal server CPU %"
for extra in $loads; do
  printf '%-9s' "+$extra"
  for name in $programs; do
    printf ' | %-30s' "${us[$name,$extra]} (${per_minute[$name,$extra]}/min, ${procs[$name,$extra]}); ${server[$name,$extra]}"
  done
  echo
done

echo "of which in the kernel (system time), µs per process per refresh"
for extra in $loads; do
  printf '%-9s' "+$extra"
  for name in $programs; do printf ' | %-21s' "${sys_us[$name,$extra]}"; done
  echo
done

# Kestrune's figure over the cheapest peer's at one load, from the table named first ("cpu" or
# "us"); "nan" when the load was not run.
ratio() {
  local -n figures="$1"
  local load="$2" cheapest="" name
  case "${figures[kestrune,$load]:-nan}" in nan) echo nan; return ;; esac
  for name in $programs; do
    [ "$name" = kestrune ] && continue
    case "${figures[$name,$load]:-nan}" in nan | slower) continue ;; esac
    cheapest="$(awk -v a="$cheapest" -v b="${figures[$name,$load]}" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')"
  done
  awk -v k="${figures[kestrune,$load]}" -v c="$cheapest" 'BEGIN { if (c == "" || c + 0 <= 0) print "nan"; else printf "%.3f\n", k / c }'
}
# The share of a core as well: a program that falls behind its 1-second refresh under load spends
# less per second than it would at its set pace.
echo "share of a core: cpu_share_ratio_5k=$(ratio cpu "$mid_load") cpu_share_ratio_20k=$(ratio cpu "$max_load")"
min_load="${loads%% *}"
per_process=nan
if [ -n "${rss[kestrune,$max_load]:-}" ] && [ "$max_load" != "$min_load" ]; then
  per_process="$(awk -v a="${rss[kestrune,$max_load]}" -v b="${rss[kestrune,$min_load]}" \
    -v added="$((max_load - min_load))" 'BEGIN { printf "%.2f", (a - b) / added }')"
fi
after_mb="$(awk -v a="$after_kb" 'BEGIN { if (a == "") print "nan"; else printf "%.1f", a / 1024 }')"
growth_pct="$(awk -v a="$growth_first_kb" -v b="$growth_last_kb" \
  'BEGIN { if (a == "" || b == "" || a + 0 <= 0) print "nan"; else printf "%.1f", (b - a) * 100 / a }')"
echo "kestrune's RSS at +$mid_load: ${growth_first_kb:-nan} KB ${growth_from} s after its start, ${growth_last_kb:-nan} KB at ${growth_to} s"
# Kestrune's polls per measured minute at the largest load.
polls_20k="$(awk -v f="${per_minute[kestrune,$max_load]:-}" 'BEGIN { if (f == "" || f == "nan") print "nan"; else printf "%.0f", f }')"
echo "window_vs_peers cpu_ratio_5k=$(ratio us "$mid_load") cpu_ratio_20k=$(ratio us "$max_load") polls_20k=$polls_20k rss_kb_per_process=$per_process rss_after_mb=$after_mb max_refreshes_60s=${max_refreshes:-nan} rss_growth_pct_5k=$growth_pct"
