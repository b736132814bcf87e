#!/usr/bin/env python3
"""Self-play between skill levels of the engine, through UCI.

Each pairing plays a fixed set of short openings, every one with both colours,
between two engine processes set to neighbouring levels (0-5, 5-10, ... by
default). A game ends on the engine's own answer "bestmove (none)" (mate when
its score is a mate, stalemate otherwise), on threefold repetition (keys from
the engine's "d"), the fifty-move rule, bare kings or a lone minor piece, a
loss on time, or a ply cap (a draw). Prints the score table and the Elo
differences it implies, with a 95% interval.

  python3 tools/selfplay.py --engine ./oskel --games 48 --tc 4+0.04 --concurrency 8
"""
import argparse
import math
import os
import queue
import subprocess
import sys
import threading
import time

OPENINGS = [
    "e2e4 e7e5 g1f3 b8c6",
    "e2e4 c7c5 g1f3 d7d6",
    "e2e4 e7e6 d2d4 d7d5",
    "e2e4 c7c6 d2d4 d7d5",
    "e2e4 d7d5 e4d5 d8d5",
    "e2e4 e7e5 f2f4 e5f4",
    "d2d4 d7d5 c2c4 e7e6",
    "d2d4 d7d5 c2c4 c7c6",
    "d2d4 g8f6 c2c4 g7g6",
    "d2d4 g8f6 c2c4 e7e6 g1f3 b7b6",
    "c2c4 e7e5 b1c3 g8f6",
    "g1f3 d7d5 g2g3 g8f6",
]
HANG = 60.0  # seconds without an answer before the engine counts as hung


class Engine:
    def __init__(self, path, options):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.send("uci")
        self.until(lambda l: l == "uciok")
        for name, value in options:
            self.send(f"setoption name {name} value {value}")
        self.sync()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def until(self, pred):
        got = []
        while True:
            line = self.lines.get(timeout=HANG)
            if line is None:
                raise RuntimeError("engine ended")
            got.append(line)
            if pred(line):
                return got

    def sync(self):
        self.send("isready")
        self.until(lambda l: l == "readyok")

    def display(self, moves):
        """Key and FEN of the position after moves."""
        self.send(position(moves))
        self.send("d")
        got = self.until(lambda l: l.startswith("Checkers:"))
        key = next(l[5:] for l in got if l.startswith("Key: "))
        fen = next(l[5:] for l in got if l.startswith("Fen: "))
        return key, fen

    def go(self, moves, limit):
        self.send(position(moves))
        start = time.monotonic()
        self.send("go " + limit)
        got = self.until(lambda l: l.startswith("bestmove"))
        used = time.monotonic() - start
        scores = [l for l in got if " score " in l]
        score = scores[-1].split(" score ")[1].split()[:2] if scores else None
        return got[-1].split()[1], score, used

    def quit(self):
        try:
            self.send("quit")
            self.proc.wait(timeout=HANG)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def position(moves):
    return "position startpos" + (" moves " + " ".join(moves) if moves else "")


def bare_material(fen):
    """No mate possible: kings alone, or with one knight or bishop in all."""
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return not pieces or (len(pieces) == 1 and pieces[0] in "nNbB")


def play_game(engines, opening, white, args):
    """engines[white] plays White. Returns (result for White: 1, 0.5, 0; reason; plies)."""
    moves = opening.split()
    clock = [args.base, args.base]  # seconds, by colour
    seen = {}
    for e in engines:
        e.send("ucinewgame")
        e.sync()
    while True:
        side = len(moves) % 2  # 0 = White to move
        mover = engines[white if side == 0 else 1 - white]
        key, fen = mover.display(moves)
        seen[key] = seen.get(key, 0) + 1
        if seen[key] >= 3:
            return 0.5, "repetition", len(moves)
        if bare_material(fen):
            return 0.5, "material", len(moves)
        if len(moves) >= args.max_plies:
            return 0.5, "ply cap", len(moves)
        if args.nodes:
            limit = f"nodes {args.nodes}"
        else:
            ms = [max(1, int(c * 1000)) for c in clock]
            inc = int(args.inc * 1000)
            limit = f"wtime {ms[0]} btime {ms[1]} winc {inc} binc {inc}"
        move, score, used = mover.go(moves, limit)
        if not args.nodes:
            clock[side] -= used
            if clock[side] < 0:
                return (0.0 if side == 0 else 1.0), "time", len(moves)
            clock[side] += args.inc
        if move == "(none)":
            if score and score[0] == "mate":
                return (0.0 if side == 0 else 1.0), "mate", len(moves)
            return 0.5, "stalemate", len(moves)
        if int(fen.split()[4]) >= 100:
            return 0.5, "fifty moves", len(moves)
        moves.append(move)


def elo(score):
    if score <= 0.0:
        return -math.inf
    if score >= 1.0:
        return math.inf
    return -400.0 * math.log10(1.0 / score - 1.0)


def tally(games):
    """Wins, draws, losses and the endings counted ("mate 3, time 1") of
    (score, ending) pairs, scores 1, 0.5 or 0 for the first side."""
    w = sum(1 for score, _ in games if score == 1.0)
    l = sum(1 for score, _ in games if score == 0.0)
    reasons = {}
    for _, reason in games:
        reasons[reason] = reasons.get(reason, 0) + 1
    ends = ", ".join(f"{k} {v}" for k, v in sorted(reasons.items()))
    return w, len(games) - w - l, l, ends


def interval(w, d, l):
    """Elo of the score and a 95% interval from the trinomial spread."""
    n = w + d + l
    s = (w + 0.5 * d) / n
    var = (w * (1 - s) ** 2 + d * (0.5 - s) ** 2 + l * s ** 2) / n
    half = 1.96 * math.sqrt(var / n)
    return elo(s), elo(max(0.0, s - half)), elo(min(1.0, s + half))


def worker(jobs, results, failures, args, lock):
    engines = {}
    try:
        while True:
            try:
                pair, opening, white = jobs.get_nowait()
            except queue.Empty:
                return
            if engines.get("pair") != pair:
                for e in engines.get("procs", []):
                    e.quit()
                common = [("Hash", args.hash), ("Threads", 1)]
                procs = [Engine(args.engine, common + [("Skill Level", lv)] + (args.low_option if i == 0 else []))
                         for i, lv in enumerate(pair)]
                engines = {"pair": pair, "procs": procs}
            # Engine 1 holds the higher level; white says which one plays White.
            try:
                res, reason, plies = play_game(engines["procs"], opening, white, args)
            except (RuntimeError, OSError, queue.Empty) as err:
                # A crashed or hung engine: the game does not count; fresh engines go on.
                with lock:
                    print(f"{pair[1]} vs {pair[0]} {opening}: engine failed ({err!r})", file=sys.stderr, flush=True)
                    failures.append(pair)
                for e in engines["procs"]:
                    e.proc.kill()
                engines = {}
                continue
            high = res if white == 1 else 1.0 - res
            with lock:
                results.append((pair, high, reason, plies))
                if args.verbose:
                    print(f"{pair[1]} vs {pair[0]} ({'W' if white else 'B'}) {opening}: "
                          f"{high} {reason} {plies}", flush=True)
    finally:
        for e in engines.get("procs", []):
            e.quit()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.path.join(os.path.dirname(__file__), "..", "oskel"))
    ap.add_argument("--levels", default="0,5,10,15,20", help="each plays the next")
    ap.add_argument("--games", type=int, default=48, help="games per pairing (rounded to full opening rounds)")
    ap.add_argument("--tc", default="4+0.04", help="seconds per game + increment per move")
    ap.add_argument("--nodes", type=int, default=0, help="fixed nodes per move instead of a clock")
    ap.add_argument("--hash", type=int, default=16)
    ap.add_argument("--max-plies", type=int, default=400)
    ap.add_argument("--concurrency", type=int, default=8)
    ap.add_argument("--low-option", action="append", default=[], metavar="NAME=VALUE",
                    help="an extra option for the lower level of each pairing (repeatable)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    base, _, inc = args.tc.partition("+")
    args.base, args.inc = float(base), float(inc or 0)
    args.low_option = [tuple(o.split("=", 1)) for o in args.low_option]

    levels = [int(x) for x in args.levels.split(",")]
    pairs = list(zip(levels, levels[1:]))
    rounds = max(1, math.ceil(args.games / (2 * len(OPENINGS))))
    jobs = queue.Queue()
    # Several workers per pairing, so that every pairing progresses at once.
    for r in range(rounds):
        for pair in pairs:
            for opening in OPENINGS:
                for white in (0, 1):
                    jobs.put((pair, opening, white))
    results, failures, lock = [], [], threading.Lock()
    start = time.monotonic()
    threads = [threading.Thread(target=worker, args=(jobs, results, failures, args, lock)) for _ in range(args.concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    limit = f"nodes {args.nodes}" if args.nodes else f"tc {args.tc}"
    print(f"\n{len(results)} games, {limit}, {time.monotonic() - start:.0f} s wall"
          + (f", {len(failures)} lost to engine failures" if failures else ""))
    print("| higher | lower | games | +  | =  | -  | score | Elo diff (95%) | ends |")
    print("|---|---|---|---|---|---|---|---|---|")
    total = 0.0
    ladder = [(levels[0], 0.0)]
    for pair in pairs:
        rs = [r for r in results if r[0] == pair]
        w, d, l, ends = tally([(r[1], r[2]) for r in rs])
        e, lo, hi = interval(w, d, l)
        print(f"| {pair[1]} | {pair[0]} | {len(rs)} | {w} | {d} | {l} | {(w + d / 2) / len(rs):.3f} | "
              f"{e:+.0f} ({lo:+.0f}..{hi:+.0f}) | {ends} |")
        total += e
        ladder.append((pair[1], total))
    print("\nElo relative to level %d: " % levels[0] + ", ".join(f"{lv}: {v:+.0f}" for lv, v in ladder))


if __name__ == "__main__":
    sys.exit(main())
