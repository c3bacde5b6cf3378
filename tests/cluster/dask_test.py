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

        # The program as a user runs it, on its own local cluster.
        done = subprocess.run([sys.executable, dask_tally.__file__, "--quiet", "--tally", tally, *files],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        check("dask_tally.py on its own cluster", done.returncode == 0 and done.stdout == want,
              done.stderr.decode(errors="replace")[-300:] if done.returncode != 0 else "")
        bad = os.path.join(tmp, "bad.txt")
        with open(bad, "w") as f:
            f.write("1 2 x 3\n")
        done = subprocess.run([sys.executable, dask_tally.__file__, "--quiet", "--tally", tally, bad, *files[:3]],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        check("a file tally cannot count fails the run", done.returncode == 1 and b"not a number" in done.stderr
              and done.stdout == b"", done.stderr.decode(errors="replace").strip()[-200:])

    passed = sum(results)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
