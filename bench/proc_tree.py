#!/usr/bin/env python3
"""Reads what the load benchmarks need from /proc, for bench/window_vs_peers.sh.

  proc_tree.py sample <pid>...  one line per pid, all read at the same moment (so that programs
                                measured side by side are read alike):
                                "<time> <ticks> <rss_kb> <processes> <system_ticks> <pids>" where time
                                is when the CPU times were read (seconds of CLOCK_MONOTONIC, the clock
                                the kernel's trace stamps use), ticks the CPU time (user + system, in
                                clock ticks) of <pid> and every live descendant plus what their
                                reaped children used, rss_kb the sum of their resident sets,
                                processes the number of processes on the machine, system_ticks the
                                part of ticks spent in the kernel (system time, own and reaped
                                children's) and pids the set, comma-separated (the root first).
                                One listing of /proc finds the descendants; their CPU times are read
                                again right after it, so a long listing does not smear the moment.
A descendant that ends while it is read is left out; a root that is not running is an error that
names it (exit status 3).
"""
import os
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
        children.setdefault(int(fields[1]), []).append(pid)
    trees = []
    for root in roots:
        tree = [root]
        for pid in tree:
            tree.extend(children.get(pid, []))
        trees.append(tree)
    # The CPU times of the sets, read again at one moment.
    before = time.monotonic()
    stats = {}
    for tree in trees:
        for pid in tree:
            try:
                stats[pid] = stat_fields(pid)
            except (OSError, ValueError):
                pass
    read_at = (before + time.monotonic()) / 2
    missing = [root for root in roots if root not in stats]
    if missing:
        print("not running:", " ".join(str(pid) for pid in missing), file=sys.stderr)
        sys.exit(3)
    for tree in trees:
        tree = [pid for pid in tree if pid in stats]
        # utime, stime, cutime, cstime are fields 14-17 of stat (11-14 after the name).
        ticks = sum(sum(int(v) for v in stats[pid][11:15]) for pid in tree)
        # stime and cstime: fields 15 and 17 of stat.
        system = sum(int(stats[pid][12]) + int(stats[pid][14]) for pid in tree)
        rss = sum(rss_kb(pid) for pid in tree)
        print(f"{read_at:.3f}", ticks, rss, processes, system, ",".join(str(pid) for pid in tree))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "sample":
        sample([int(pid) for pid in sys.argv[2:]])
    else:
        sys.exit(__doc__)
