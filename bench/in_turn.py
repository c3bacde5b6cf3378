#!/usr/bin/env python3
"""Times shell commands in turn, round after round, and writes each one's
wall times as hyperfine's --export-csv does (command, mean, stddev, median,
user, system, min, max; seconds), for bench/run.sh.

    python3 bench/in_turn.py RUNS CSV NAME COMMAND [NAME COMMAND]...

A shared machine's speed drifts over seconds and minutes: hyperfine times
all runs of one command, then all of the next, so a drift between them
lands on one command's median alone. Here each round runs every command
once, each round starting one command further on, so the drift falls on
all of them alike and their medians compare. One round of warm-up is not
counted. Each command runs under bash -c, as hyperfine runs it under a
shell; the median time of bash -c true, taken in the same rounds, is
subtracted, as hyperfine subtracts its shell's.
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


def in_turn(runs, warmup, argvs):
    """Runs every argv once a round, warmup rounds and then runs rounds;
    returns, for each argv in order, the timed() of its counted rounds."""
    times = [[] for _ in argvs]
    for r in range(warmup + runs):
        # Each round starts one command further on, so that no command
        # always runs first, or always right after the same one: what a
        # run leaves behind (pages the kernel must clear again, caches
        # another program filled) falls on every command in turn.
        for i in range(len(argvs)):
            k = (r + i) % len(argvs)
            t = timed(argvs[k])
            if r >= warmup:
                times[k].append(t)
    return times


def main():
    if len(sys.argv) < 5 or len(sys.argv) % 2 != 1:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    csv_path = sys.argv[2]
    names = sys.argv[3::2]
    commands = ["true"] + sys.argv[4::2]
    shell, *times = in_turn(runs, 1, [["bash", "-c", c] for c in commands])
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
