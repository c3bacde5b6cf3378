#!/usr/bin/env python3
"""Runs tally-phases programs on one input in turn, round after round, and
prints each one's median counting, listing and release time, for
bench/run.sh's large sets.

    python3 bench/phases_in_turn.py ROUNDS INPUT NAME 'PROGRAM [ARG...]'...

Each program reads INPUT on standard input, its listing thrown away, and
prints "counting X s, listing Y s, release Z s" on standard error. Taken
in turn, as bench/in_turn.py takes whole runs, so that the machine's drift
falls on every program alike; one round of warm-up is not counted. The
input is read through before each run, untimed (see in_turn.py).
"""
import re
import statistics
import subprocess
import sys

from in_turn import in_turn

PHASES = ("counting", "listing", "release")


def phases(argv, path):
    with open(path, "rb") as src:
        run = subprocess.run(argv, stdin=src, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    text = run.stderr.decode()
    return [float(re.search(rf"{p} ([0-9.]+) s", text).group(1)) for p in PHASES]


def main():
    if len(sys.argv) < 5 or len(sys.argv) % 2 != 1:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    path = sys.argv[2]
    names = sys.argv[3::2]
    argvs = [p.split() for p in sys.argv[4::2]]
    times = in_turn(rounds, 1, argvs, warm_path=path, run=lambda argv: phases(argv, path))
    for name, runs in zip(names, times):
        medians = [statistics.median(t[j] for t in runs) for j in range(len(PHASES))]
        print(f"{name}: " + ", ".join(f"{p} {m:.3f} s" for p, m in zip(PHASES, medians)) + f" (medians of {rounds})")


if __name__ == "__main__":
    main()
