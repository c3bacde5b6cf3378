#!/usr/bin/env python3
"""How far tally scales with the cores, beside the tools a user would pick
instead: each program pinned with taskset to the first N cores and told
to use N threads, for N = 1, 2, 4, 8 ... and every CPU; medians of ROUNDS
rounds taken in turn (bench/in_turn.py), every listing first checked
equal to tally's. Prints two markdown tables: seconds (tally's peak
resident MiB beside its time), and tally's phases (reading alone,
counting, listing, release) at 1, 2, 8 and every CPU.

    python3 bench/scaling.py ROUNDS WORKLOAD...

WORKLOAD names bench/data/WORKLOAD.txt (bench/run.sh makes them). The
programs: tally (build/release), the baseline build BEFORE when it is set
to a directory holding a tally, DuckDB and Polars from their npm bindings
(bench/duckdb, bench/polars; about a quarter of a second of each of their
runs is starting node), LC_ALL=C sort --parallel=N -n | uniq -c, and, as
the floor, wc -l on the workloads of few distinct values. SKIP_SORT, a
list of workloads, leaves sort out of them: it takes minutes on the large
sets.
"""
import os
import re
import statistics
import subprocess
import sys

from in_turn import in_turn

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TALLY = os.path.join(ROOT, "build/release/tally")
PHASES_BIN = os.path.join(ROOT, "build/bench/bench/tally-phases")
PHASES = ("reading alone", "counting", "listing", "release")


def thread_counts():
    cpus = len(os.sched_getaffinity(0))
    ns = [n for n in (1, 2, 4, 8, 16, 32, 64) if n < cpus]
    return ns + [cpus]


def programs(workload):
    """(name, command template) pairs; {n} is the thread count, {f} the input."""
    ps = [("tally", f"{TALLY} -T {{n}} {{f}}")]
    before = os.environ.get("BEFORE")
    if before:
        ps.append((f"tally at {os.path.basename(before.rstrip('/'))}", f"{before}/tally -T {{n}} {{f}}"))
    ps.append(("DuckDB", f"THREADS={{n}} node {ROOT}/bench/duckdb/tally.mjs count {{f}}"))
    ps.append(("Polars", f"POLARS_MAX_THREADS={{n}} node {ROOT}/bench/polars/tally.mjs {{f}}"))
    if workload not in os.environ.get("SKIP_SORT", "").split():
        ps.append(("sort --parallel=N | uniq -c", "LC_ALL=C sort --parallel={n} -n {f} | uniq -c"))
    if workload in ("few", "fewwide"):
        ps.append(("wc -l", "LC_ALL=C wc -l < {f}"))
    return ps


def pinned(template, n, path):
    return ["taskset", "-c", f"0-{n - 1}", "bash", "-c", template.format(n=n, f=path)]


def listing(name, template, n, path):
    out = subprocess.run(pinned(template, n, path), capture_output=True, check=True).stdout.decode()
    if name.startswith("sort"):
        return "".join(f"{v} {c}\n" for c, v in (line.split() for line in out.splitlines()) if v != "0")
    return out


def peak_mib(n, path):
    """tally's peak resident memory, from /usr/bin/time (taskset execs it)."""
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "taskset", "-c", f"0-{n - 1}", TALLY, "-T", str(n), path],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(run.stderr.decode().split()[-1]) / 1024


def phase_times(n, path):
    with open(path, "rb") as src:
        run = subprocess.run(["taskset", "-c", f"0-{n - 1}", PHASES_BIN, str(n)], stdin=src,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    text = run.stderr.decode()
    return [float(re.search(rf"{p} ([0-9.]+) s", text).group(1)) for p in PHASES]


def install_bindings():
    """npm install in bench/duckdb and bench/polars, where it was not yet."""
    for folder, module in (("duckdb", "@duckdb/node-api"), ("polars", "nodejs-polars")):
        where = os.path.join(ROOT, "bench", folder)
        if not os.path.isdir(os.path.join(where, "node_modules", module)):
            subprocess.run(["npm", "install", "--silent"], cwd=where, check=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    install_bindings()
    rounds = int(sys.argv[1])
    workloads = sys.argv[2:]
    ns = thread_counts()
    rows = []
    phase_rows = []
    for w in workloads:
        path = os.path.join(ROOT, "bench/data", f"{w}.txt")
        ps = programs(w)
        want = listing(*ps[0], ns[-1], path)
        for name, template in ps[1:]:
            if name.startswith("wc"):
                continue
            if listing(name, template, ns[-1], path) != want:
                sys.exit(f"MISMATCH: {name} on {w}")
        print(f"{w}: all agree ({want.count(chr(10))} distinct values)", flush=True)
        for n in ns:
            argvs = [pinned(t, n, path) for _, t in ps]
            warmup = 0 if w.startswith("large") else 1
            times = in_turn(rounds, warmup, argvs, warm_path=path)
            medians = [statistics.median(t[0] for t in ts) for ts in times]
            mib = peak_mib(n, path)
            rows.append((w, n, medians, mib, [name for name, _ in ps]))
            print(w, n, " ".join(f"{m:.3f}" for m in medians), f"{mib:.0f} MiB", flush=True)
        for n in sorted({1, 2, min(8, ns[-1]), ns[-1]}):
            runs = in_turn(rounds, 0, [[str(n)]], warm_path=path, run=lambda argv: phase_times(int(argv[0]), path))[0]
            phase_rows.append((w, n, [statistics.median(r[j] for r in runs) for j in range(len(PHASES))]))
    names = []
    for _, _, _, _, ns_names in rows:
        for name in ns_names:
            if name not in names:
                names.append(name)
    print()
    print(f"machine: {len(os.sched_getaffinity(0))} CPUs, "
          f"{open('/proc/cpuinfo').read().split('model name')[1].split(':')[1].splitlines()[0].strip()}")
    print()
    print("| workload | N | " + " | ".join(name.replace("|", "\\|") for name in names) + " | tally peak MiB |")
    print("|---|---:|" + "---:|" * len(names) + "---:|")
    for w, n, medians, mib, row_names in rows:
        by_name = dict(zip(row_names, medians))
        cells = [f"{by_name[name]:.3f}" if name in by_name else "" for name in names]
        print(f"| {w} | {n} | " + " | ".join(cells) + f" | {mib:.0f} |")
    print()
    print("| workload | N | " + " | ".join(PHASES) + " |")
    print("|---|---:|" + "---:|" * len(PHASES))
    for w, n, medians in phase_rows:
        print(f"| {w} | {n} | " + " | ".join(f"{m:.3f}" for m in medians) + " |")


if __name__ == "__main__":
    main()
