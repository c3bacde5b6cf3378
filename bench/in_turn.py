#!/usr/bin/env python3
"""Times shell commands in turn, round after round, and writes each one's
wall times as hyperfine's --export-csv does (command, mean, stddev, median,
user, system, min, max; seconds), for bench/run.sh.

    python3 bench/in_turn.py RUNS CSV [--more N:ROUNDS] [--warm FILE] NAME COMMAND [NAME COMMAND]...

A shared machine's speed drifts over seconds and minutes: hyperfine times
all runs of one command, then all of the next, so a drift between them
lands on one command's median alone. Here each round runs every command
once, each round in an order of its own (round_order), so the drift falls
on all of them alike and their medians compare. One round of warm-up is not
counted. Each command runs under bash -c, as hyperfine runs it under a
shell; the median time of bash -c true, taken in the same rounds, is
subtracted, as hyperfine subtracts its shell's.

With --more N:ROUNDS the first N commands are timed in ROUNDS rounds
(at least RUNS), the others only in the first RUNS: where a few quick
commands are the comparison that matters, their medians then rest on
more rounds for little more time, and in every round they share the
same drift.

With --warm FILE, FILE is read through before each run, untimed. The
project's machine pages out whatever was not touched for about a minute
(the kernel's DAMON reclaim, /sys/kernel/mm/damon): an input read once a
round came back partly from disk, on some runs and not others, and a
program that reads its input in parts side by side lost the most.
"""
import os
import resource
import statistics
import subprocess
import sys
import time


def timed(argv):
    """Wall, user and system seconds of one run of argv, its output thrown away."""
    with open(os.devnull, "w") as null:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(argv, stdout=null, stderr=null, check=False)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def warm(path):
    """Reads path through, so that its pages are in memory."""
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def round_order(r, count):
    """The order of round r: a balanced Latin square's row (0, 1, n-1, 2,
    n-2, ... shifted by r), mirrored in every other pass of n rounds when
    n is odd. What a run leaves behind (memory another program freed,
    which the kernel must clear and a virtual machine's host may have
    taken back; caches it filled) falls on whichever command runs next.
    Rounds that only rotate one order keep every command's predecessor
    the same: on a 15-core VM, tally, always run after sort or Polars,
    took 0.51 s on evenodd at one thread where side by side it took
    0.22. Within the rows of n rounds (2n when n is odd) each command
    runs right after each other one equally often."""
    row, low, high = [0], 1, count - 1
    while low <= high:
        row.append(low)
        low += 1
        if low <= high:
            row.append(high)
            high -= 1
    row = [(k + r) % count for k in row[:count]]
    if count % 2 == 1 and (r // count) % 2 == 1:
        row.reverse()
    return row


def in_turn(runs, warmup, argvs, rounds_of=None, warm_path=None, run=timed):
    """Runs every argv once a round, warmup rounds and then runs rounds
    (argv k only in the first rounds_of[k] counted rounds, when given),
    reading warm_path through before each run when given; returns, for
    each argv in order, what run(argv) returned in its counted rounds."""
    rounds_of = rounds_of or [runs] * len(argvs)
    times = [[] for _ in argvs]
    for r in range(warmup + max(rounds_of)):
        for k in round_order(r, len(argvs)):
            if r >= warmup + rounds_of[k]:
                continue
            if warm_path is not None:
                warm(warm_path)
            t = run(argvs[k])
            if r >= warmup:
                times[k].append(t)
    return times


def main():
    args = sys.argv[1:]
    more, more_rounds, warm_path = 0, 0, None
    while len(args) > 3 and args[2] in ("--more", "--warm"):
        if args[2] == "--more":
            more, more_rounds = (int(x) for x in args[3].split(":"))
        else:
            warm_path = args[3]
        del args[2:4]
    if len(args) < 4 or len(args) % 2 != 0:
        sys.exit(__doc__)
    runs = int(args[0])
    csv_path = args[1]
    names = args[2::2]
    commands = ["true"] + args[3::2]
    more_rounds = max(more_rounds, runs)
    rounds_of = [more_rounds] + [more_rounds if i < more else runs for i in range(len(names))]
    shell, *times = in_turn(runs, 1, [["bash", "-c", c] for c in commands], rounds_of, warm_path)
    overhead = statistics.median(w for w, _, _ in shell)
    with open(csv_path, "w") as out:
        out.write("command,mean,stddev,median,user,system,min,max\n")
        for name, runs_of in zip(names, times):
            wall = [max(w - overhead, 0.0) for w, _, _ in runs_of]
            user = statistics.mean(u for _, u, _ in runs_of)
            system = statistics.mean(s for _, _, s in runs_of)
            stddev = statistics.stdev(wall) if len(wall) > 1 else 0.0
            median = statistics.median(wall)
            out.write(f"{name},{statistics.mean(wall)},{stddev},{median},{user},{system},{min(wall)},{max(wall)}\n")
            print(f"{name}: median {median:.4f} s, min {min(wall):.4f} s")


if __name__ == "__main__":
    main()
