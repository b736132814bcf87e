#!/usr/bin/env python3
"""Evaluation=Network against Evaluation=Classical (or any two option sets,
or two builds with --engine-b):
both engines play every opening of a fixed set with both colours, and the
score is given as Elo with a 95% interval. The game loop, adjudication and
Elo arithmetic are selfplay.py's.

  python3 tools/nnue_match.py --games 400 --tc 10+0.1 --concurrency 4
  python3 tools/nnue_match.py --make-openings 300   # writes the opening set (once)
"""
import argparse
import os
import queue
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import selfplay  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OPENINGS = os.path.join(HERE, "nnue_openings.txt")


def make_openings(engine, count, plies, seed, limit_cp):
    """Random legal lines, kept when a short search finds them balanced."""
    rng = random.Random(seed)
    e = selfplay.Engine(engine, [("Threads", 1)])
    out = []
    while len(out) < count:
        moves = []
        for _ in range(plies):
            e.send(selfplay.position(moves))
            e.send("perft 1")
            e.send("isready")
            got = e.until(lambda l: l == "readyok")
            legal = sorted(l.split(":")[0] for l in got if l.endswith(": 1"))
            if not legal:
                break
            moves.append(rng.choice(legal))
        if len(moves) < plies:
            continue
        _, score, _ = e.go(moves, "depth 8")
        if score and score[0] == "cp" and abs(int(score[1])) <= limit_cp:
            out.append(" ".join(moves))
    e.quit()
    with open(OPENINGS, "w") as f:
        f.write("".join(line + "\n" for line in out))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.path.join(HERE, "..", "oskel"))
    ap.add_argument("--engine-b", help="another build for engine B (default: --engine)")
    ap.add_argument("--games", type=int, default=400)
    ap.add_argument("--first", type=int, default=0,
                    help="index of the first opening (a series continued: the pairs after those played)")
    ap.add_argument("--tc", default="10+0.1")
    ap.add_argument("--nodes", type=int, default=0)
    ap.add_argument("--hash", type=int, default=16)
    ap.add_argument("--max-plies", type=int, default=400)
    ap.add_argument("--concurrency", type=int, default=4)
    ap.add_argument("--a", action="append", default=[], metavar="NAME=VALUE",
                    help="option of engine A (default Evaluation=Network)")
    ap.add_argument("--b", action="append", default=[], metavar="NAME=VALUE",
                    help="option of engine B (default Evaluation=Classical)")
    ap.add_argument("--make-openings", type=int, default=0)
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    if args.make_openings:
        make_openings(args.engine, args.make_openings, 8, 17, 60)
        return 0
    base, _, inc = args.tc.partition("+")
    args.base, args.inc = float(base), float(inc or 0)
    opts_a = [tuple(o.split("=", 1)) for o in (args.a or ["Evaluation=Network"])]
    opts_b = [tuple(o.split("=", 1)) for o in (args.b or ["Evaluation=Classical"])]
    openings = [l.strip() for l in open(OPENINGS) if l.strip()]

    jobs = queue.Queue()
    for i in range(args.games):
        # Game pairs: one opening, both colours.
        jobs.put((openings[(args.first + i // 2) % len(openings)], i % 2))
    results, lock = [], threading.Lock()
    start = time.monotonic()

    def worker():
        common = [("Hash", args.hash), ("Threads", 1)]
        engines = None
        while True:
            try:
                opening, white = jobs.get_nowait()
            except queue.Empty:
                break
            if engines is None:
                engines = [selfplay.Engine(args.engine_b or args.engine, common + opts_b),
                           selfplay.Engine(args.engine, common + opts_a)]
            try:
                res, reason, plies = selfplay.play_game(engines, opening, white, args)
            except (RuntimeError, OSError, queue.Empty) as err:
                print(f"{opening}: engine failed ({err!r})", file=sys.stderr, flush=True)
                for e in engines:
                    e.proc.kill()
                engines = None
                continue
            score_a = res if white == 1 else 1.0 - res
            with lock:
                results.append((score_a, reason, plies))
                n = len(results)
                w = sum(1 for r in results if r[0] == 1.0)
                l = sum(1 for r in results if r[0] == 0.0)
                if args.verbose or n % 20 == 0:
                    e, lo, hi = selfplay.interval(w, n - w - l, l)
                    print(f"{n} games: +{w} ={n - w - l} -{l}, Elo {e:+.0f} ({lo:+.0f}..{hi:+.0f})",
                          flush=True)
        for e in engines or []:
            e.quit()

    threads = [threading.Thread(target=worker) for _ in range(args.concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    n = len(results)
    w = sum(1 for r in results if r[0] == 1.0)
    l = sum(1 for r in results if r[0] == 0.0)
    e, lo, hi = selfplay.interval(w, n - w - l, l)
    reasons = {}
    for r in results:
        reasons[r[1]] = reasons.get(r[1], 0) + 1
    limit = f"nodes {args.nodes}" if args.nodes else f"tc {args.tc}"
    print(f"A {opts_a} vs B {opts_b}: {n} games, {limit}, {time.monotonic() - start:.0f} s: "
          f"+{w} ={n - w - l} -{l}, score {(w + (n - w - l) / 2) / max(1, n):.3f}, "
          f"Elo {e:+.0f} ({lo:+.0f}..{hi:+.0f}); ends: "
          + ", ".join(f"{k} {v}" for k, v in sorted(reasons.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
