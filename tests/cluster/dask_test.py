#!/usr/bin/python3
"""The Dask recipe on a local cluster of two worker processes on 127.0.0.1:
its listing of a generated dataset equals that of one tally over all the
files; and again with a worker process killed in the middle of the run.

    dask_test.py TALLY

Exits 77 (skipped) where Debian's python3-distributed is missing, unless
TALLY_REQUIRE_CLUSTER is set, as CI sets it.
"""

import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    import distributed
except ImportError:
    print("python3-distributed is not installed: skipped")
    sys.exit(1 if os.environ.get("TALLY_REQUIRE_CLUSTER") else 77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cluster"))
import dask_tally  # noqa: E402

FILES = 64


def make_dataset(directory, rng):
    """FILES files of numbers, no 0 among them (a 0 ends a file's list, and
    would end the whole list of the files run together), ranges that
    overlap, some files repeating a few values many times."""
    files = []
    for i in range(FILES):
        n = rng.randrange(2000, 20000)
        if i % 4 == 0:
            values = [rng.choice([-3, 7, 2147483647, -2147483648]) for _ in range(n)]
        else:
            low = rng.randrange(-10**6, 10**6)
            values = [rng.randrange(low, low + 50000) or 1 for _ in range(n)]
        path = os.path.join(directory, f"part{i:03}.txt")
        with open(path, "w") as f:
            f.write("\n".join(map(str, values)) + "\n")
        files.append(path)
    return files


def listing_of_all(tally, files):
    together = b"".join(open(f, "rb").read() for f in files)
    return subprocess.run([tally], input=together, stdout=subprocess.PIPE, check=True).stdout


def kill_a_worker_mid_run(client, pids, killed):
    """Once a worker holds finished work, kills its process: what it held
    must be computed again elsewhere."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for address, keys in client.has_what().items():
            if len(keys) >= 2 and address in pids:
                os.kill(pids[address], signal.SIGKILL)
                killed.append((address, len(keys)))
                return
        time.sleep(0.01)


# One frame of the progress bar, which it redraws after a carriage return
# and rubs out with an escape sequence when done.
BAR = re.compile(r"\[[# ]*\] \| +\d+% Completed \| +[\d.]+ ?[a-z]*s|\x1b\[2K")


def besides_progress_bar(stderr):
    """The lines of standard error that are not the progress bar."""
    text = BAR.sub("", stderr.decode(errors="replace"))
    return [line for line in re.split(r"[\r\n]", text) if line.strip()]


def main():
    tally = os.path.abspath(sys.argv[1])
    rng = random.Random(2026)
    results = []

    def check(name, ok, detail=""):
        results.append(ok)
        print(f"{'ok' if ok else 'FAILED'}: {name}{': ' + detail if detail else ''}", flush=True)

    with tempfile.TemporaryDirectory(prefix="tally-dask-") as tmp:
        files = make_dataset(tmp, rng)
        want = listing_of_all(tally, files)
        # Each count or merge is logged, and takes a little while, so that
        # the kill lands while work is still running and waiting.
        log = os.path.join(tmp, "runs.log")
        slow = os.path.join(tmp, "slow-tally")
        with open(slow, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> {log}\nsleep 0.05\nexec {tally} "$@"\n')
        os.chmod(slow, 0o755)

        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            got = dask_tally.tally_dataset(client, files, tally=tally)
            check(f"{FILES} files on 2 workers equal one tally over all", got == want,
                  f"{len(want.splitlines())} distinct values")

            # The first run's results are released in the background: the
            # worker killed below must hold the second run's work, not those.
            released_by = time.monotonic() + 30
            while any(client.has_what().values()) and time.monotonic() < released_by:
                time.sleep(0.02)
            pids = client.run(os.getpid)
            killed = []
            killer = threading.Thread(target=kill_a_worker_mid_run, args=(client, pids, killed))
            killer.start()
            got = dask_tally.tally_dataset(client, files, tally=slow)
            killer.join()
            with open(log) as f:
                counts = sum(1 for line in f if line.strip() != "--merge")
            check("a worker process was killed mid-run", len(killed) == 1,
                  f"{killed[0][0]} holding {killed[0][1]} results" if killed else "the run ended first")
            check("the engine ran the lost work again", counts > FILES, f"{counts} counts run for {FILES} files")
            check("with a worker killed, the listing is still exact", got == want)

        # The program as a user runs it, on its own local cluster: standard
        # error holds the progress bar and nothing else, or the one failure.
        done = subprocess.run([sys.executable, dask_tally.__file__, "--tally", tally, *files],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        extra = besides_progress_bar(done.stderr)
        check("dask_tally.py on its own cluster", done.returncode == 0 and done.stdout == want,
              done.stderr.decode(errors="replace")[-300:] if done.returncode != 0 else "")
        check("a run that succeeds writes only its progress bar on standard error", extra == [],
              f"{len(extra)} more lines, the first {extra[:1]}")
        bad = os.path.join(tmp, "bad.txt")
        with open(bad, "w") as f:
            f.write("1 2 x 3\n")
        done = subprocess.run([sys.executable, dask_tally.__file__, "--tally", tally, bad, *files[:3]],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        extra = besides_progress_bar(done.stderr)
        check("a file tally cannot count fails the run, said once", done.returncode == 1 and done.stdout == b""
              and len(extra) == 1 and extra[0].startswith("dask_tally: ") and "not a number" in extra[0],
              f"status {done.returncode}, {extra[:3]}")

    passed = sum(results)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
