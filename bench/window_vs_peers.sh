#!/usr/bin/env bash
# The whole open window beside the process viewers a user would keep open instead, in one run: for
# each load (this machine's processes plus KESTRUNE_PEER_LOADS extra sleeping processes, default
# "0 1000 5000 20000"), each program runs alone for KESTRUNE_PEER_SECONDS (default 60) after a
# 10-s warm-up, at its own 1-second refresh, with a fresh HOME:
#   btop (update_ms 1000) and htop -d 10, each in a detached pane of its own tmux server;
#   qps (interval 1000) and gnome-system-monitor (update-interval 1000, processes tab), each on
#   its own Xvfb with a session bus of its own; Kestrune (build/bundle/bin/kestrune as a user
#   starts it, on its default live tree) on its own Xvfb.
# For each: CPU as a share of one core, from /proc, of the program, its descendants and the
# children they reaped over the window (Kestrune's network-statistics tool is its child and
# counts); RSS of the same set at the end of the window; its display or terminal server's CPU
# (not counted in the program's share); and the refreshes of the window, from which the CPU per
# process per refresh follows: a traced stretch after the window gives the program's opens per
# refresh (see proc_tree.py), and perf counts its opens over the untraced window. Kestrune holds
# its files open and lists /proc only when a process started, so its opens do not mark its
# refreshes: perf counts its reads of the /proc/loadavg it holds, one per refresh. The process
# count divisor is the mean of the counts at the start and the end of the window.
# After the largest load, Kestrune stays open while the sleepers end and its RSS is read again
# KESTRUNE_PEER_AFTER_SECONDS (default 60) later.
# Last line:
#   window_vs_peers cpu_ratio_5k=<> cpu_ratio_20k=<> rss_kb_per_process=<> rss_after_mb=<>
# ratios: Kestrune's CPU share over the cheapest peer's at +5,000 and +20,000 ("nan" when that load
# is not run); KB per process: (Kestrune's RSS at the largest load − at the smallest) / the extra
# sleepers added between them; rss_after_mb: its RSS after the largest load ended, in MB. The line
# before it gives the same two ratios per process per refresh, against the cheapest peer whose
# refreshes were counted ("nan" when none was). Each
# program's own mean count of processes is in the second table: other work on the machine moves it.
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
  tmux -L "$tmux_socket" kill-server 2>/dev/null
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
      tmux -L "$tmux_socket" -f /dev/null new-session -d -s peer -x 200 -y 60 \
        "exec env ${env_vars[*]} TERM=xterm-256color ${command[*]}"
      pid="$(tmux -L "$tmux_socket" list-panes -t peer -F '#{pane_pid}')"
      server_pid="$(tmux -L "$tmux_socket" display-message -p '#{pid}')"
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

stop_program() {
  local tree_pids="$1"
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  # shellcheck disable=SC2086
  stop_pids ${tree_pids//,/ } "${server_pids[@]}"
  program_pids=()
  server_pids=()
}

# Runs program $1 at load $2; prints
# "<cpu %> <rss kB> <processes> <refreshes> <µs per process per refresh> <server cpu %> [rss after kB]".
measure() {
  local name="$1" load="$2" after="$3"
  local home="$work/home-$name-$load" pid server_pid display
  start_program "$name" "$home"
  sleep "$warmup"
  kill -0 "$pid" 2>/dev/null || { echo "$name ended during its warm-up:" >&2; cat "$work/$name.err" >&2 || true; exit 1; }
  sleepers_alive
  local first last server0 server1
  server0="$(own_ticks "$server_pid")"
  local loadavg_fd="" one
  if [ "$name" = kestrune ]; then
    for one in /proc/"$pid"/fd/*; do
      [ "$(readlink "$one" 2>/dev/null)" = /proc/loadavg ] && loadavg_fd="${one##*/}"
    done
  fi
  first="$(tree sample "$pid")"
  if [ -n "$loadavg_fd" ]; then
    perf stat -x, -e syscalls:sys_enter_pread64 --filter "fd == $loadavg_fd" -p "$pid" \
      -o "$work/perf" -- sleep "$seconds" >/dev/null 2>&1 || true
  else
    perf stat -x, -e syscalls:sys_enter_openat -p "$pid" -o "$work/perf" -- sleep "$seconds" >/dev/null 2>&1 || true
  fi
  last="$(tree sample "$pid")"
  server1="$(own_ticks "$server_pid")"
  local per_refresh bursts opens traced
  if [ -n "$loadavg_fd" ]; then
    # Every refresh reads the held loadavg once: the count is the refreshes.
    per_refresh=1
    bursts=loadavg
    opens="$(awk -F, '/sys_enter_pread64/ { print $1 }' "$work/perf" 2>/dev/null || true)"
  else
    # Traced, a program refreshes more slowly; at large loads it may need a longer stretch to
    # show two refreshes.
    for traced in "$trace_seconds" $((trace_seconds * 3)); do
      timeout "$traced" strace -f -qq -ttt -y -e trace=openat -e signal=none -p "$pid" -o "$work/trace" \
        >/dev/null 2>&1 || true
      read -r per_refresh bursts < <(tree refreshes "$work/trace")
      [ "$bursts" -lt 2 ] || break
    done
    opens="$(awk -F, '/sys_enter_openat/ { print $1 }' "$work/perf" 2>/dev/null || true)"
  fi
  local rss_after=""
  if [ "$after" = yes ]; then
    end_sleepers
    sleeper_count=0
    sleep "$after_seconds"
    rss_after="$(tree sample "$pid" | awk '{ print $3 }')"
  fi
  local final
  final="$(tree sample "$pid" 2>/dev/null | awk '{ print $5 }' || true)"
  stop_program "${final:-$pid}"
  local t0 t1 ticks0 ticks1 rss1 procs0 procs1
  read -r t0 ticks0 _ procs0 _ <<<"$first"
  read -r t1 ticks1 rss1 procs1 _ <<<"$last"
  awk -v t0="$t0" -v t1="$t1" -v a="$ticks0" -v b="$ticks1" -v hz="$clk_tck" -v rss="$rss1" \
    -v p0="$procs0" -v p1="$procs1" -v opens="${opens:-0}" -v per="$per_refresh" \
    -v s0="$server0" -v s1="$server1" -v after="$rss_after" 'BEGIN {
      secs = t1 - t0; cpu = (b - a) / hz; procs = (p0 + p1) / 2
      refreshes = (per != "nan" && per > 0 && opens + 0 > 0) ? opens / per : 0
      us = refreshes >= 1 ? sprintf("%.1f", cpu * 1e6 / refreshes / procs) : "nan"
      printf "%.1f %d %d %.0f %s %.1f %s\n", cpu * 100 / secs, rss, procs, refreshes, us,
        (s1 - s0) * 100 / hz / secs, after }'
  echo "$name at +$load: bursts traced=$bursts opens/refresh=$per_refresh opens=${opens:-?}" >&2
}

declare -A cpu rss procs refreshes us server
after_kb=""
max_load=""
for extra in $loads; do max_load="$extra"; done
for extra in $loads; do
  set_sleepers "$extra"
  for name in $programs; do
    after=no
    [ "$name" = kestrune ] && [ "$extra" = "$max_load" ] && after=yes
    measure "$name" "$extra" "$after" >"$work/result"
    read -r c r p f u s a <"$work/result"
    cpu[$name,$extra]="$c"; rss[$name,$extra]="$r"; procs[$name,$extra]="$p"
    refreshes[$name,$extra]="$f"; us[$name,$extra]="$u"; server[$name,$extra]="$s"
    [ -n "${a:-}" ] && after_kb="$a"
    echo "$name at +$extra: cpu=$c% rss_kb=$r processes=$p refreshes=$f us_per_process_refresh=$u server_cpu=$s%" >&2
  done
done
end_sleepers

echo "Each program alone for ${seconds} s at a 1-second refresh; CPU % of one core / RSS MB at the end of the window"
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
# Per process per refresh as well, for programs whose refreshes were counted: a program that falls
# behind its 1-second refresh under load spends less per second than it would at its set pace.
echo "per refresh: cpu_per_refresh_ratio_5k=$(ratio us 5000) cpu_per_refresh_ratio_20k=$(ratio us 20000)"
min_load="${loads%% *}"
per_process=nan
if [ -n "${rss[kestrune,$max_load]:-}" ] && [ "$max_load" != "$min_load" ]; then
  per_process="$(awk -v a="${rss[kestrune,$max_load]}" -v b="${rss[kestrune,$min_load]}" \
    -v added="$((max_load - min_load))" 'BEGIN { printf "%.2f", (a - b) / added }')"
fi
after_mb="$(awk -v a="$after_kb" 'BEGIN { if (a == "") print "nan"; else printf "%.1f", a / 1024 }')"
echo "window_vs_peers cpu_ratio_5k=$(ratio cpu 5000) cpu_ratio_20k=$(ratio cpu 20000) rss_kb_per_process=$per_process rss_after_mb=$after_mb"
