#!/usr/bin/env python3
"""Runs several datagen processes at once, one file each (DIR/gen-SEED.bin),
and prints one progress line for all of them. Stopping and starting it again
resumes every file.

usage: datagen.py DIR [--procs N] [--nodes N] [--positions TOTAL] [--seed S]
"""
import argparse
import os
import subprocess
import sys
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
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "datagen"))
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    files = [os.path.join(args.dir, "gen-%d.bin" % (args.seed + i)) for i in range(args.procs)]
    each = str(-(-args.positions // args.procs)) if args.positions else str(2**62)
    procs = [subprocess.Popen([args.bin, f, str(args.nodes), str(args.seed + i), each, args.eval],
                              stderr=subprocess.DEVNULL) for i, f in enumerate(files)]
    start, first = time.time(), total_positions(files)
    try:
        while any(p.poll() is None for p in procs):
            time.sleep(10)
            n = total_positions(files)
            rate = (n - first) / max(1e-9, time.time() - start)
            print("datagen: %d positions, %.0f positions/s" % (n, rate), flush=True)
    except KeyboardInterrupt:
        for p in procs:
            p.terminate()
    for p in procs:
        p.wait()
    return 0 if all(p.returncode == 0 for p in procs) else 1


if __name__ == "__main__":
    sys.exit(main())
