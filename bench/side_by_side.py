#!/usr/bin/env python3
"""Times programs on one input in turn, round after round, and prints each
one's median and lower quartile wall time, and its speed against the last.

    python3 bench/side_by_side.py ROUNDS INPUT 'PROGRAM [ARG...]'...

Each program is run as PROGRAM ARG... INPUT, its output thrown away. On a
shared machine whose speed drifts over seconds, hyperfine's runs of one
program after another see different machines; runs taken in turn see the
same drift, so their medians compare. Two rounds of warm-up are not counted.
The input is read through before each run, untimed (see in_turn.py).
"""
import statistics
import sys

from in_turn import in_turn


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    path = sys.argv[2]
    programs = sys.argv[3:]
    times = in_turn(rounds, 2, [p.split() + [path] for p in programs], warm_path=path)
    ms = [sorted(w * 1000 for w, _, _ in t) for t in times]
    last = statistics.median(ms[-1])
    for p, t in zip(programs, ms):
        median = statistics.median(t)
        print(f"{median:9.1f} ms median {t[len(t) // 4]:9.1f} ms p25  {last / median:5.2f}x the last  {p}")


if __name__ == "__main__":
    main()
