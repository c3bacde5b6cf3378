#!/usr/bin/python3
"""Count every file of a dataset on a Dask cluster with tally.

Each file is counted on a worker with `tally FILE`; the listings are merged
with `tally --merge`, a group of them at a time on the workers, and the last
few on the client, which writes one listing. The engine schedules the work,
shows its progress and, when a worker is lost, runs again what it held.

    dask_tally.py [--scheduler ADDRESS] [--tally PATH] [--fan-in N] FILE... > counts

Without --scheduler it starts a local cluster of one worker process a core.
Exit status: 0 when every file was counted and merged; 1 when tally failed
on a file (its message is shown); 2 for a wrong command line.

Each file is its own list: a 0 in a file ends that file's list only.
"""

import argparse
import contextlib
import logging
import os
import subprocess
import sys
import tempfile

import distributed


class TallyFailed(Exception):
    """tally exited non-zero: its message and status."""


def run_tally(args, tally):
    done = subprocess.run([tally, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise TallyFailed(done.stderr.decode(errors="replace").strip() or f"tally exited {done.returncode}")
    return done.stdout


def count_file(path, tally):
    """The listing of one file, counted where the task runs."""
    return run_tally([path], tally)


def merge_listings(listings, tally):
    """One listing of several: tally --merge of them, through files of a
    private directory, so that no listing needs to fit a pipe."""
    if len(listings) == 1:
        return listings[0]
    with tempfile.TemporaryDirectory(prefix="dask-tally-") as tmp:
        names = []
        for i, listing in enumerate(listings):
            name = os.path.join(tmp, str(i))
            with open(name, "wb") as f:
                f.write(listing)
            names.append(name)
        return run_tally(["--merge", *names], tally)


def tally_dataset(client, files, tally="tally", fan_in=8, show_progress=True):
    """The merged listing of files, as bytes: counts on the workers, merges
    of fan_in listings at a time on the workers until at most fan_in are
    left, and the last merge on the client."""
    level = client.map(count_file, files, tally=tally, pure=False)
    everything = list(level)
    while len(level) > fan_in:
        groups = [level[i : i + fan_in] for i in range(0, len(level), fan_in)]
        level = [client.submit(merge_listings, group, tally, pure=False) for group in groups]
        everything += level
    if show_progress:
        # The bar goes to standard error: standard output is the listing.
        with contextlib.redirect_stdout(sys.stderr):
            distributed.progress(everything, notebook=False)
    return merge_listings(client.gather(level), tally)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Count every file of a dataset on a Dask cluster with tally.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--scheduler", help="the address of a running scheduler (default: a local cluster)")
    parser.add_argument("--tally", default="tally", help="the tally program on the workers (default: tally)")
    parser.add_argument("--fan-in", type=int, default=8, help="listings merged by one task (default: 8)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.fan_in < 2:
        parser.error("--fan-in must be at least 2")
    files = [os.path.abspath(f) for f in args.files]
    cluster = None
    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:
        # A task's failure reaches the client, which says it once: the
        # workers' own warning of it is not shown.
        cluster = distributed.LocalCluster(threads_per_worker=1, dashboard_address=None,
                                           silence_logs=logging.ERROR)
        client = distributed.Client(cluster)
    try:
        listing = tally_dataset(client, files, args.tally, args.fan_in, not args.quiet)
    except Exception as e:  # a task's error comes back as the task raised it
        print(f"dask_tally: {e}", file=sys.stderr)
        return 1
    finally:
        # In order: the client, then the workers, then the scheduler
        # (LocalCluster.close retires its workers first). Left to the
        # interpreter's exit, workers may outlive the scheduler and log
        # their failed heartbeats.
        client.close()
        if cluster is not None:
            cluster.close()
    sys.stdout.buffer.write(listing)
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
