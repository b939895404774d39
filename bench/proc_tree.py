#!/usr/bin/env python3
"""Reads what the load benchmarks need from /proc, for bench/window_vs_peers.sh.

  proc_tree.py sample <pid>...  one line per pid, from one listing of /proc (so that programs
                                measured side by side are read at the same moment):
                                "<time> <ticks> <rss_kb> <processes> <system_ticks> <pids>" where time
                                is when the CPU times were read (Unix seconds), ticks the
                                CPU time (user + system, in clock ticks) of <pid> and every live
                                descendant plus what their reaped children used, rss_kb the sum of
                                their resident sets, processes the number of processes on the
                                machine, system_ticks the part of ticks spent in the kernel
                                (system time, own and reaped children's) and pids the set,
                                comma-separated (the root first).
  proc_tree.py refreshes <trace> reads an `strace -f -ttt -y -e trace=openat` log and prints
                                "<opens per refresh> <refreshes seen>": a refresh is a burst of
                                opens of the /proc folder itself (every process view opens it
                                to list the processes, once or more per refresh), bursts being
                                more than 0.25 s apart; the opens per refresh are those from the
                                first burst to the last, divided by the refreshes between them.
A process that ends while it is read is left out; the root ending is an error.
"""
import os
import re
import sys
import time


def stat_fields(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        text = f.read()
    # The command name may hold spaces and parentheses: the fields start after the last ')'.
    return text[text.rindex(b")") + 2:].split()


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status", "rb") as f:
            for line in f:
                if line.startswith(b"VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sample(roots):
    children = {}
    stats = {}
    processes = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            fields = stat_fields(pid)
        except (OSError, ValueError):
            continue
        processes += 1
        stats[pid] = fields
        children.setdefault(int(fields[1]), []).append(pid)
    read_at = time.time()
    for root in roots:
        if root not in stats:
            sys.exit(f"process {root} is not running")
    for root in roots:
        tree = [root]
        for pid in tree:
            tree.extend(children.get(pid, []))
        # utime, stime, cutime, cstime are fields 14-17 of stat (11-14 after the name).
        ticks = sum(sum(int(v) for v in stats[pid][11:15]) for pid in tree)
        # stime and cstime: fields 15 and 17 of stat.
        system = sum(int(stats[pid][12]) + int(stats[pid][14]) for pid in tree)
        rss = sum(rss_kb(pid) for pid in tree)
        print(f"{read_at:.3f}", ticks, rss, processes, system, ",".join(str(pid) for pid in tree))


# "<tid> <time> openat(<dirfd>[<its path>], "<name>", ..." (strace -y names the folder of the dirfd).
OPEN = re.compile(r'^\d+\s+([0-9.]+)\s+openat\((?:AT_FDCWD|\d+)(?:<([^>]*)>)?, "([^"]*)"')


def refreshes(trace):
    opens = []
    marks = []
    with open(trace, errors="replace") as f:
        for line in f:
            match = OPEN.match(line)
            if not match:
                continue
            when = float(match.group(1))
            folder, name = match.group(2), match.group(3)
            path = name if name.startswith("/") or not folder else folder + "/" + name
            opens.append(when)
            if path.rstrip("/.") == "/proc":
                marks.append(when)
    bursts = []
    for when in marks:
        if not bursts or when - bursts[-1][1] > 0.25:
            bursts.append([when, when])
        else:
            bursts[-1][1] = when
    if len(bursts) < 2:
        print("nan", len(bursts))
        return
    first, last = bursts[0][0], bursts[-1][0]
    between = sum(1 for when in opens if first <= when < last)
    print(f"{between / (len(bursts) - 1):.2f}", len(bursts))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "sample":
        sample([int(pid) for pid in sys.argv[2:]])
    elif len(sys.argv) == 3 and sys.argv[1] == "refreshes":
        refreshes(sys.argv[2])
    else:
        sys.exit(__doc__)
