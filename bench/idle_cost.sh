#!/usr/bin/env bash
# What the open window costs a user all day, beside the tool they would otherwise leave open: with
# 1,000 extra sleeping processes, the app under Xvfb on the live tree at its default interval
# (1000 ms, empty temporary HOME) and `htop -d 10` in a detached tmux pane run side by side; after a
# 5-s warm-up each one's CPU time over 30 s is read from /proc (the app's together with its
# descendants', the network-statistics tool among them). Installs htop and tmux when missing.
# Last line: idle_cost app_share=<% of one core> htop_share=<%> ratio=<app/htop>
# KESTRUNE_APP picks the app binary; KESTRUNE_IDLE_SECONDS, KESTRUNE_IDLE_EXTRA change the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${KESTRUNE_APP:-$root/build/bundle/bin/kestrune}"
seconds="${KESTRUNE_IDLE_SECONDS:-30}"
extra="${KESTRUNE_IDLE_EXTRA:-1000}"
warmup=5
[ -x "$app" ] || { echo "build the app first: cmake --build build --target kestrune" >&2; exit 1; }

missing=()
command -v htop >/dev/null || missing+=(htop)
command -v tmux >/dev/null || missing+=(tmux)
command -v xvfb-run >/dev/null || missing+=(xvfb)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y "${missing[@]}" >/dev/null
fi

if [ -z "${KESTRUNE_IDLE_UNDER_XVFB:-}" ]; then
  export KESTRUNE_IDLE_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work="$(mktemp -d)"
socket="kestrune-idle-$$"
sleepers=()
app_pid=""
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 1 "$extra"); do
  sleep 100000 &
  sleepers+=($!)
done

home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" "$app" >/dev/null 2>"$work/app.err" &
app_pid=$!
TERM=xterm-256color tmux -L "$socket" new-session -d -s idle -x 160 -y 48 "htop -d 10"
htop_pid="$(tmux -L "$socket" list-panes -t idle -F '#{pane_pid}')"

# CPU ticks of a process, its reaped children and its live descendants.
ticks() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
stats = {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open(f"/proc/{entry}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    stats[int(entry)] = (int(fields[1]), [int(v) for v in fields[11:15]])
total = 0
todo = [root]
while todo:
    pid = todo.pop()
    if pid not in stats:
        continue
    utime, stime, cutime, cstime = stats[pid][1]
    total += utime + stime + cutime + cstime
    todo.extend(child for child, (ppid, _) in stats.items() if ppid == pid)
print(total)
PY
}

sleep "$warmup"
kill -0 "$app_pid" 2>/dev/null || { echo "the app ended early:" >&2; cat "$work/app.err" >&2; exit 1; }
app_start=$(ticks "$app_pid"); htop_start=$(ticks "$htop_pid"); t0=$(date +%s%N)
sleep "$seconds"
app_end=$(ticks "$app_pid"); htop_end=$(ticks "$htop_pid"); t1=$(date +%s%N)

hz=$(getconf CLK_TCK)
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
app_s=$(awk -v a="$app_start" -v b="$app_end" -v hz="$hz" 'BEGIN {printf "%.3f", (b - a) / hz}')
htop_s=$(awk -v a="$htop_start" -v b="$htop_end" -v hz="$hz" 'BEGIN {printf "%.3f", (b - a) / hz}')
echo "processes=$(ls -d /proc/[0-9]* | wc -l) wall_s=$wall app_cpu_s=$app_s htop_cpu_s=$htop_s"
awk -v a="$app_s" -v h="$htop_s" -v w="$wall" 'BEGIN {
  app = 100 * a / w; htop = 100 * h / w
  printf "idle_cost app_share=%.2f htop_share=%.2f ratio=%s\n", app, htop, (h > 0 ? sprintf("%.2f", a / h) : "inf")
}'
