#!/usr/bin/env bash
# The whole open window beside the process viewers a user would keep open instead, in one run: for
# each load (this machine's processes plus KESTRUNE_PEER_LOADS extra sleeping processes, default
# "0 1000 5000 20000"), all programs run at the same time on the same processes, so that the
# machine's swings fall on all alike, each at its own 1-second refresh with a fresh HOME, over
# windows of KESTRUNE_PEER_SECONDS (default 60) after a 10-s warm-up (three windows at +5000, one at
# the other loads; medians over the windows):
#   btop (update_ms 1000) and htop -d 10, each in a detached pane of its own tmux server;
#   qps (interval 1000) and gnome-system-monitor (update-interval 1000, processes tab), each on
#   its own Xvfb with a session bus of its own; Kestrune (build/bundle/bin/kestrune as a user
#   starts it, on its default live tree) on its own Xvfb.
# For each: CPU as a share of one core (and the part of it spent in the kernel), from /proc, of the
# program, its descendants and the children they reaped over the window (Kestrune's network-statistics tool is its child and
# counts); RSS of the same set at the end of the window; its display or terminal server's CPU
# (not counted in the program's share); and the refreshes of the window, from which the CPU per
# process per refresh follows: a traced stretch after the windows (all peers at once) gives each
# peer's opens per refresh (see proc_tree.py), and perf counts its opens over the untraced window.
# Kestrune holds its files open and lists /proc only when a process started, so its opens do not
# mark its refreshes: perf counts its reads of the /proc/loadavg it holds, one per refresh. The
# process count divisor is the mean of the counts at the start and the end of the window.
# After the largest load, Kestrune stays open while the sleepers end and its RSS is read again
# KESTRUNE_PEER_AFTER_SECONDS (default 60) later.
# Last line:
#   window_vs_peers cpu_ratio_5k=<> cpu_ratio_20k=<> polls_20k=<> rss_kb_per_process=<> rss_after_mb=<>
# ratios: Kestrune's CPU per process per refresh over the cheapest peer's at +5,000 and +20,000,
# among the peers whose refreshes were counted ("nan" when that load is not run); polls_20k:
# Kestrune's refreshes in 60 s at +20,000; KB per process: (Kestrune's RSS at the largest load −
# at the smallest) / the extra sleepers added between them; rss_after_mb: its RSS after the largest
# load ended, in MB. The line before it gives the ratios of the shares of a core. Each program's own
# mean count of processes is in the second table.
# Figures are from one run on a machine that may be busy with other work; compare columns of the
# same run. Installs the peers, xvfb, tmux, strace and perf from Debian when missing. Runs as root
# when it must raise pid_max or threads-max for the largest load (restored at the end).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
app="${KESTRUNE_APP:-$root/build/bundle/bin/kestrune}"
seconds="${KESTRUNE_PEER_SECONDS:-60}"
loads="${KESTRUNE_PEER_LOADS:-0 1000 5000 20000}"
after_seconds="${KESTRUNE_PEER_AFTER_SECONDS:-60}"
programs="${KESTRUNE_PEER_PROGRAMS:-btop htop qps gnome-system-monitor kestrune}"
warmup=10
trace_seconds=12
[ -x "$app" ] || { echo "build the app first: cmake --build build --target kestrune" >&2; exit 1; }

sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for pair in btop:btop htop:htop qps:qps gnome-system-monitor:gnome-system-monitor Xvfb:xvfb \
  tmux:tmux dbus-run-session:dbus-daemon strace:strace perf:linux-perf python3:python3 cc:gcc; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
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
  for name in $programs; do tmux -L "$tmux_socket-$name" kill-server 2>/dev/null; done
  stop_pids "${program_pids[@]}" "${server_pids[@]}"
  end_sleepers
  for setting in "${restore[@]}"; do echo "${setting#*=}" >"${setting%%=*}"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
    kill -0 "$group" 2>/dev/null || { echo "the sleepers could not be started" >&2; exit 1; }
    sleep 0.2
  done
  sleeper_count="$want"
}

sleepers_alive() {
  local group
  for group in "${sleeper_groups[@]}"; do
    kill -0 "$group" 2>/dev/null || { echo "the sleepers ended before their time" >&2; exit 1; }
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
    kill -0 "$server_pid" 2>/dev/null || { echo "Xvfb did not start:" >&2; cat "$work/xvfb-$1.log" >&2; exit 1; }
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
        kill -0 "$started" 2>/dev/null || { echo "$name did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
        sleep 0.05
      done
      pid="$(cat "$home/pid")"
      ;;
  esac
  program_pids+=("$pid")
}

stop_programs() {
  local name
  for name in $programs; do tmux -L "$tmux_socket-$name" kill-server 2>/dev/null || true; done
  # shellcheck disable=SC2086
  stop_pids ${1//,/ } "${server_pids[@]}"
  program_pids=()
  server_pids=()
}

# The median of the numbers given ("nan" ones left out; "nan" when none is left).
median() {
  printf '%s\n' "$@" | awk '$1 != "nan" { v[n++] = $1 + 0 } END {
    if (n == 0) { print "nan"; exit }
    for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2 }'
}

declare -A pid_of server_of loadavg_fd_of per_refresh_of
declare -A cpu rss procs refreshes us sys_us server
after_kb=""
max_load=""
for extra in $loads; do max_load="$extra"; done

# Measures every program at once at load $1 over $2 windows: all of them run side by side on the
# same processes, so that the machine's swings fall on all alike. Per program and window: CPU share,
# RSS at the end, processes, refreshes (perf counts, per refresh from a traced stretch after the
# windows) and the display or terminal server's CPU; the medians over the windows are kept.
measure_all() {
  local load="$1" windows="$2" name home pid server_pid display
  for name in $programs; do
    home="$work/home-$name-$load"
    start_program "$name" "$home"
    pid_of[$name]="$pid"
    server_of[$name]="$server_pid"
  done
  sleep "$warmup"
  for name in $programs; do
    kill -0 "${pid_of[$name]}" 2>/dev/null || { echo "$name ended during its warm-up:" >&2; cat "$work/$name.err" >&2 || true; exit 1; }
    loadavg_fd_of[$name]=""
    if [ "$name" = kestrune ]; then
      # One pass over its descriptors (it holds thousands): the one that links to the loadavg.
      local one
      one="$(find /proc/"${pid_of[$name]}"/fd -mindepth 1 -maxdepth 1 -lname /proc/loadavg -print -quit 2>/dev/null || true)"
      [ -n "$one" ] && loadavg_fd_of[$name]="${one##*/}"
    fi
  done
  sleepers_alive
  local roots=() window
  for name in $programs; do roots+=("${pid_of[$name]}"); done
  declare -A raw_cpu raw_us raw_sys raw_rss raw_procs raw_opens raw_server
  for window in $(seq "$windows"); do
    local -A first_of server0_of
    local i=0 line
    while read -r line; do first_of[${programs_list[$i]}]="$line"; i=$((i + 1)); done < <(tree sample "${roots[@]}")
    for name in $programs; do server0_of[$name]="$(own_ticks "${server_of[$name]}")"; done
    local perf_pids=()
    for name in $programs; do
      if [ -n "${loadavg_fd_of[$name]}" ]; then
        perf stat -x, -e syscalls:sys_enter_pread64 --filter "fd == ${loadavg_fd_of[$name]}" -p "${pid_of[$name]}" \
          -o "$work/perf-$name" -- sleep "$seconds" >/dev/null 2>&1 &
      else
        perf stat -x, -e syscalls:sys_enter_openat -p "${pid_of[$name]}" -o "$work/perf-$name" -- sleep "$seconds" >/dev/null 2>&1 &
      fi
      perf_pids+=($!)
    done
    wait "${perf_pids[@]}" 2>/dev/null || true
    i=0
    while read -r line; do
      name="${programs_list[$i]}"; i=$((i + 1))
      local t0 t1 ticks0 ticks1 rss1 procs0 procs1 opens server1 sys0 sys1
      read -r t0 ticks0 _ procs0 sys0 _ <<<"${first_of[$name]}"
      read -r t1 ticks1 rss1 procs1 sys1 _ <<<"$line"
      server1="$(own_ticks "${server_of[$name]}")"
      opens="$(awk -F, '/sys_enter_(pread64|openat)/ { print $1 }' "$work/perf-$name" 2>/dev/null || true)"
      raw_cpu[$name,$window]="$(awk -v t0="$t0" -v t1="$t1" -v a="$ticks0" -v b="$ticks1" -v hz="$clk_tck" \
        'BEGIN { printf "%.2f", (b - a) / hz * 100 / (t1 - t0) }')"
      raw_us[$name,$window]="$(awk -v t0="$t0" -v t1="$t1" -v a="$ticks0" -v b="$ticks1" -v hz="$clk_tck" \
        'BEGIN { printf "%.6f", (b - a) / hz }')"  # CPU seconds; per refresh once the trace is in
      raw_sys[$name,$window]="$(awk -v a="$sys0" -v b="$sys1" -v hz="$clk_tck" 'BEGIN { printf "%.6f", (b - a) / hz }')"
      raw_rss[$name,$window]="$rss1"
      raw_procs[$name,$window]="$(( (procs0 + procs1) / 2 ))"
      raw_opens[$name,$window]="${opens:-0}"
      raw_server[$name,$window]="$(awk -v a="${server0_of[$name]}" -v b="$server1" -v hz="$clk_tck" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.1f", (b - a) * 100 / hz / (t1 - t0) }')"
      echo "$name at +$load, window $window: cpu=${raw_cpu[$name,$window]}% opens=${raw_opens[$name,$window]}" >&2
    done < <(tree sample "${roots[@]}")
  done
  # Opens per refresh of the peers, all traced at once after the windows (tracing slows them).
  # Traced, a program refreshes more slowly; at large loads it may need a longer stretch to show
  # two refreshes.
  local traced trace_pids=()
  for name in $programs; do
    per_refresh_of[$name]=nan
    if [ -n "${loadavg_fd_of[$name]}" ]; then
      per_refresh_of[$name]=1  # every refresh reads the held loadavg once
      continue
    fi
    (
      for traced in "$trace_seconds" $((trace_seconds * 3)); do
        timeout "$traced" strace -f -qq -ttt -y -e trace=openat -e signal=none -p "${pid_of[$name]}" \
          -o "$work/trace-$name" >/dev/null 2>&1 || true
        read -r per bursts < <(tree refreshes "$work/trace-$name")
        [ "$bursts" -lt 2 ] || break
      done
      echo "$per" >"$work/per-$name"
    ) &
    trace_pids+=($!)
  done
  [ ${#trace_pids[@]} -eq 0 ] || wait "${trace_pids[@]}" 2>/dev/null || true
  for name in $programs; do
    [ -f "$work/per-$name" ] && per_refresh_of[$name]="$(cat "$work/per-$name")"
    rm -f "$work/per-$name"
  done
  if [ "$load" = "$max_load" ]; then
    # Kestrune stays open while the sleepers end; its RSS is read again a while later.
    end_sleepers
    sleeper_count=0
    sleep "$after_seconds"
    if [ -n "${pid_of[kestrune]:-}" ]; then
      after_kb="$(tree sample "${pid_of[kestrune]}" | awk '{ print $3 }')"
    fi
  fi
  local all_pids=""
  while read -r line; do all_pids+="${line##* },"; done < <(tree sample "${roots[@]}" 2>/dev/null || true)
  stop_programs "${all_pids%,}"
  for name in $programs; do
    local cpus=() uss=() syss=() rsss=() procss=() refs=() servers=()
    for window in $(seq "$windows"); do
      local f
      f="$(awk -v o="${raw_opens[$name,$window]}" -v per="${per_refresh_of[$name]}" \
        'BEGIN { printf "%.1f\n", (per != "nan" && per > 0 && o + 0 > 0) ? o / per : 0 }')"
      cpus+=("${raw_cpu[$name,$window]}")
      refs+=("$f")
      uss+=("$(awk -v s="${raw_us[$name,$window]}" -v f="$f" -v p="${raw_procs[$name,$window]}" \
        'BEGIN { if (f >= 1 && p > 0) printf "%.1f", s * 1e6 / f / p; else print "nan" }')")
      syss+=("$(awk -v s="${raw_sys[$name,$window]}" -v f="$f" -v p="${raw_procs[$name,$window]}" \
        'BEGIN { if (f >= 1 && p > 0) printf "%.1f", s * 1e6 / f / p; else print "nan" }')")
      rsss+=("${raw_rss[$name,$window]}")
      procss+=("${raw_procs[$name,$window]}")
      servers+=("${raw_server[$name,$window]}")
    done
    cpu[$name,$load]="$(median "${cpus[@]}")"
    us[$name,$load]="$(median "${uss[@]}")"
    sys_us[$name,$load]="$(median "${syss[@]}")"
    rss[$name,$load]="$(median "${rsss[@]}")"
    procs[$name,$load]="$(median "${procss[@]}")"
    refreshes[$name,$load]="$(median "${refs[@]}")"
    server[$name,$load]="$(median "${servers[@]}")"
    echo "$name at +$load: cpu=${cpu[$name,$load]}% rss_kb=${rss[$name,$load]} processes=${procs[$name,$load]}" \
      "refreshes=${refreshes[$name,$load]} us_per_process_refresh=${us[$name,$load]}" \
      "kernel_us_per_process_refresh=${sys_us[$name,$load]}" \
      "opens/refresh=${per_refresh_of[$name]} server_cpu=${server[$name,$load]}% (medians of $windows)" >&2
  done
}

read -r -a programs_list <<<"$programs"
for extra in $loads; do
  set_sleepers "$extra"
  windows=1
  [ "$extra" = 5000 ] && windows=3
  measure_all "$extra" "$windows"
done
end_sleepers

echo "All programs at once on the same processes, ${seconds}-s windows at a 1-second refresh (medians of three windows at +5000); CPU % of one core / RSS MB at the end of the window"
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
echo "CPU µs per process per refresh (refreshes in the window, mean processes on the machine); display/terminal server CPU %"
for extra in $loads; do
  printf '%-9s' "+$extra"
  for name in $programs; do
    printf ' | %-28s' "${us[$name,$extra]} (${refreshes[$name,$extra]}, ${procs[$name,$extra]}); ${server[$name,$extra]}"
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
# "us"); programs without a figure there ("nan" or none) are left out.
ratio() {
  local -n figures="$1"
  local load="$2" cheapest="" name
  case "${figures[kestrune,$load]:-nan}" in nan) echo nan; return ;; esac
  for name in $programs; do
    [ "$name" = kestrune ] && continue
    case "${figures[$name,$load]:-nan}" in nan) continue ;; esac
    cheapest="$(awk -v a="$cheapest" -v b="${figures[$name,$load]}" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')"
  done
  awk -v k="${figures[kestrune,$load]}" -v c="$cheapest" 'BEGIN { if (c == "" || c + 0 <= 0) print "nan"; else printf "%.3f\n", k / c }'
}
# The share of a core as well: a program that falls behind its 1-second refresh under load spends
# less per second than it would at its set pace.
echo "share of a core: cpu_share_ratio_5k=$(ratio cpu 5000) cpu_share_ratio_20k=$(ratio cpu 20000)"
min_load="${loads%% *}"
per_process=nan
if [ -n "${rss[kestrune,$max_load]:-}" ] && [ "$max_load" != "$min_load" ]; then
  per_process="$(awk -v a="${rss[kestrune,$max_load]}" -v b="${rss[kestrune,$min_load]}" \
    -v added="$((max_load - min_load))" 'BEGIN { printf "%.2f", (a - b) / added }')"
fi
after_mb="$(awk -v a="$after_kb" 'BEGIN { if (a == "") print "nan"; else printf "%.1f", a / 1024 }')"
# Kestrune's polls in 60 s at +20,000.
polls_20k="$(awk -v f="${refreshes[kestrune,20000]:-}" -v s="$seconds" 'BEGIN { if (f == "") print "nan"; else printf "%.0f", f * 60 / s }')"
echo "window_vs_peers cpu_ratio_5k=$(ratio us 5000) cpu_ratio_20k=$(ratio us 20000) polls_20k=$polls_20k rss_kb_per_process=$per_process rss_after_mb=$after_mb"
