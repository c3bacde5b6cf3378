#!/usr/bin/env python3
"""Times programs on one input in turn, round after round, and prints each
one's median and lower quartile wall time, and its speed against the last.

    python3 bench/side_by_side.py ROUNDS INPUT 'PROGRAM [ARG...]'...

Each program is run as PROGRAM ARG... INPUT, its output thrown away. On a
shared machine whose speed drifts over seconds, hyperfine's runs of one
program after another see different machines; runs taken in turn see the
same drift, so their medians compare. Two rounds of warm-up are not counted.
"""
import os
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    path = sys.argv[2]
    programs = sys.argv[3:]
    times = {p: [] for p in programs}
    with open(os.devnull, "w") as null:
        for r in range(rounds + 2):
            for p in programs:
                start = time.perf_counter()
                subprocess.run(p.split() + [path], stdout=null, stderr=null, check=False)
                if r >= 2:
                    times[p].append((time.perf_counter() - start) * 1000)
    last = statistics.median(times[programs[-1]])
    for p in programs:
        t = sorted(times[p])
        median = statistics.median(t)
        print(f"{median:9.1f} ms median {t[len(t) // 4]:9.1f} ms p25  {last / median:5.2f}x the last  {p}")


if __name__ == "__main__":
    main()
