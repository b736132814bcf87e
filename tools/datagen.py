#!/usr/bin/env python3
"""Runs several datagen processes at once, one file each (DIR/gen-SEED.bin),
and prints one progress line for all of them. Stopping and starting it again
resumes every file. A child that fails is named with its message, and the
run then exits 1.

usage: datagen.py DIR [--procs N] [--nodes N] [--positions TOTAL] [--seed S]
                   [--eval Classical|Network] [--hash MB]
"""
import argparse
import os
import subprocess
import sys
import threading
import time

RECORD = 32


def total_positions(files):
    return sum(os.path.getsize(f) // RECORD for f in files if os.path.exists(f))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--procs", type=int, default=4)
    ap.add_argument("--nodes", type=int, default=5000)
    ap.add_argument("--positions", type=int, default=0, help="total to reach; 0 = until stopped")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--eval", choices=("Classical", "Network"), default="Classical",
                    help="the evaluation that plays and scores the games")
    ap.add_argument("--hash", type=int, default=16,
                    help="each process's table in MB (2 is as good at a few thousand nodes, and faster)")
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "datagen"))
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    files = [os.path.join(args.dir, "gen-%d.bin" % (args.seed + i)) for i in range(args.procs)]
    each = str(-(-args.positions // args.procs)) if args.positions else str(2**62)
    if args.procs < 1 or args.nodes < 1 or args.positions < 0 or not 1 <= args.hash <= 1024:
        ap.error("--procs and --nodes are from 1 up, --positions from 0 up, --hash from 1 to 1024")
    procs, last, readers = [], [], []
    for i, f in enumerate(files):
        try:
            procs.append(subprocess.Popen([args.bin, f, str(args.nodes), str(args.seed + i), each, args.eval,
                                           str(args.hash)],
                                          stderr=subprocess.PIPE, text=True, errors="replace"))
        except OSError as err:
            for p in procs:
                p.terminate()
            print(f"datagen.py: cannot start {args.bin}: {err.strerror}", file=sys.stderr)
            return 1
        last.append([""])
        # Each child's last line, for its failure; its progress lines are not shown.
        readers.append(threading.Thread(target=keep_error, args=(procs[-1].stderr, last[-1]), daemon=True))
        readers[-1].start()
    start, first = time.time(), total_positions(files)
    failed, stopped = set(), False
    try:
        while any(p.poll() is None for p in procs):
            for _ in range(10):
                time.sleep(1)
                report(procs, files, last, readers, failed)
                if all(p.poll() is not None for p in procs):
                    break
            n = total_positions(files)
            rate = (n - first) / max(1e-9, time.time() - start)
            print("datagen: %d positions, %.0f positions/s" % (n, rate), flush=True)
    except KeyboardInterrupt:
        stopped = True
        for p in procs:
            p.terminate()
    for p in procs:
        p.wait()
    if stopped:
        return 130
    report(procs, files, last, readers, failed)
    return 1 if failed else 0


def keep_error(stream, slot):
    """Keeps the child's first line that is neither progress nor usage."""
    for line in stream:
        line = line.strip()
        if line and not slot[0] and not line.endswith("positions/s") and not line.startswith("usage:"):
            slot[0] = line


def report(procs, files, last, readers, failed):
    """One line for each child that has ended with a failure."""
    for i, p in enumerate(procs):
        if p.poll() not in (None, 0) and i not in failed:
            failed.add(i)
            readers[i].join(timeout=5)
            print(f"datagen.py: {files[i]}: datagen failed (exit {p.returncode}): {last[i][0] or 'no message'}",
                  file=sys.stderr, flush=True)


if __name__ == "__main__":
    sys.exit(main())
