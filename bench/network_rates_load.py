#!/usr/bin/env python3
"""Network rates of a paced loopback transfer, watched through the core on a busy machine.

A receiver and a sender process move RATE bytes per second over loopback TCP for SECONDS; the
core (core_probe snapshots, one a second) reports their rates while CPU hogs pinned to its cores run beside it and,
every few seconds, the core's process or its network tool is stopped for longer than a period
(a reader or a tool that waited). Every poll after the first rates must be within a factor of 4
of the pace and never 0 while the totals grow. Prints one line per poll, then a summary; exits 1
when a poll is out of bounds.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time


def paced_sender(port, rate, seconds):
    connection = socket.create_connection(("127.0.0.1", port))
    chunk = b"x" * 16384
    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < seconds:
        while sent < (time.monotonic() - start) * rate:
            connection.sendall(chunk)
            sent += len(chunk)
        time.sleep(0.004)
    connection.close()


def receiver(listener):
    connection, _ = listener.accept()
    while connection.recv(1 << 16):
        pass


def hog(cores, seconds):
    os.sched_setaffinity(0, cores)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pass


def fork_child(body, *args):
    pid = os.fork()
    if pid == 0:
        try:
            body(*args)
        finally:
            os._exit(0)
    return pid


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def pause_now_and_then(core, stop, every, pause):
    """Stops the core's process and its network tool in turn, each for `pause` seconds."""
    turn = 0
    while not stop.wait(every):
        targets = [core] if turn % 2 == 0 else children_of(core)
        turn += 1
        for pid in targets:
            os.kill(pid, signal.SIGSTOP)
        time.sleep(pause)
        for pid in targets:
            os.kill(pid, signal.SIGCONT)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--rate", type=int, default=4_000_000)
    parser.add_argument("--seconds", type=int, default=45)
    parser.add_argument("--hogs", type=int, default=4)
    parser.add_argument("--cores", default="0")
    parser.add_argument("--pause-every", type=float, default=6.0)
    parser.add_argument("--pause", type=float, default=2.3)
    options = parser.parse_args()

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    receiving = fork_child(receiver, listener)
    sending = fork_child(paced_sender, listener.getsockname()[1], options.rate, options.seconds)
    listener.close()
    cores = {int(core) for core in options.cores.split(",")}
    hogs = [fork_child(hog, cores, options.seconds + 10) for _ in range(options.hogs)]
    probe = subprocess.Popen([options.probe, "snapshot", "--interval", "1000", "--count",
                              str(options.seconds - 3)], stdout=subprocess.PIPE, text=True,
                             preexec_fn=lambda: os.sched_setaffinity(0, cores))
    stop = threading.Event()
    pauser = threading.Thread(target=pause_now_and_then,
                              args=(probe.pid, stop, options.pause_every, options.pause))
    pauser.start()

    ratios = []
    zeros = 0
    last_total = None
    try:
        for line in probe.stdout:
            rows = {row["pid"]: row for row in json.loads(line).get("processes", [])}
            got, sent = rows.get(receiving), rows.get(sending)
            if got is None or sent is None:
                continue
            rate_in = got["network_in_bytes_per_second"]
            rate_out = sent["network_out_bytes_per_second"]
            total = got["total_network_in_bytes"]
            print("in %.3f MB/s out %.3f MB/s total %d" % (rate_in / 1e6, rate_out / 1e6, total),
                  flush=True)
            if last_total is not None and total > last_total:
                for rate in (rate_in, rate_out):
                    if rate == 0:
                        zeros += 1
                    else:
                        ratios.append(rate / options.rate)
            last_total = total
    finally:
        stop.set()
        pauser.join()
        probe.kill()
        probe.wait()
        for pid in [sending, receiving] + hogs:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)

    within = all(0.25 <= ratio <= 4 for ratio in ratios)
    print("rates=%d zero_while_flowing=%d" % (len(ratios), zeros))
    if ratios:
        print("min_ratio=%.3f max_ratio=%.3f" % (min(ratios), max(ratios)))
    return 0 if ratios and within and zeros == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
