#!/usr/bin/env python3
"""Matches between two or more engines, each spoken to in its own protocol
(UCI or xboard), at one time control with increment.

Every pairing plays a fixed set of openings, each with both colours. The
first engine plays each of the others (a gauntlet; --first N: each of the
first N plays each of the rest), or every engine plays every other
(--round-robin). Our engine, run as a referee, knows the rules:
it gives the legal moves, the check state and the position keys, so a game
ends on mate, stalemate, threefold repetition, the fifty-move rule,
insufficient material (kings alone, or with one minor piece), a loss on
time, a resignation, a result claimed by an engine (one the rules do not
bear out loses), an illegal move (it loses), a ply cap, or adjudication on
both engines' scores (--resign, --draw). Prints the score table with Elo and
a 95% interval; with --rating for some engines, the others' ratings follow.

  python3 tools/match.py --tc 10+0.1 --games 100 --concurrency 4 \\
      --engine name=L5 cmd=./oskel "option.Skill Level=5" \\
      --engine name=hoichess cmd=/usr/games/hoichess proto=xboard \\
      --rating hoichess=1800
"""
import argparse
import math
import os
import queue
import re
import shlex
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from selfplay import elo, interval, tally  # noqa: E402

# Short openings, each played with both colours; all legal from the start.
OPENINGS = [
    "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6",
    "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5",
    "e2e4 e7e5 g1f3 b8c6 d2d4 e5d4",
    "e2e4 e7e5 g1f3 g8f6 f3e5 d7d6",
    "e2e4 e7e5 b1c3 g8f6 f2f4 d7d5",
    "e2e4 e7e5 f2f4 e5f4 g1f3 g7g5",
    "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4",
    "e2e4 c7c5 g1f3 b8c6 d2d4 c5d4",
    "e2e4 c7c5 g1f3 e7e6 d2d4 c5d4",
    "e2e4 c7c5 b1c3 b8c6 g2g3 g7g6",
    "e2e4 c7c5 c2c3 g8f6 e4e5 f6d5",
    "e2e4 e7e6 d2d4 d7d5 b1c3 f8b4",
    "e2e4 e7e6 d2d4 d7d5 e4e5 c7c5",
    "e2e4 e7e6 d2d4 d7d5 b1d2 g8f6",
    "e2e4 c7c6 d2d4 d7d5 e4e5 c8f5",
    "e2e4 c7c6 d2d4 d7d5 b1c3 d5e4",
    "e2e4 d7d5 e4d5 d8d5 b1c3 d5a5",
    "e2e4 d7d6 d2d4 g8f6 b1c3 g7g6",
    "e2e4 g8f6 e4e5 f6d5 d2d4 d7d6",
    "e2e4 g7g6 d2d4 f8g7 b1c3 d7d6",
    "e2e4 b8c6 d2d4 d7d5 b1c3 d5e4",
    "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6",
    "d2d4 d7d5 c2c4 c7c6 g1f3 g8f6",
    "d2d4 d7d5 c2c4 d5c4 g1f3 g8f6",
    "d2d4 d7d5 g1f3 g8f6 c1f4 e7e6",
    "d2d4 d7d5 c2c4 b8c6 g1f3 c8g4",
    "d2d4 g8f6 c2c4 g7g6 b1c3 f8g7",
    "d2d4 g8f6 c2c4 g7g6 b1c3 d7d5",
    "d2d4 g8f6 c2c4 e7e6 b1c3 f8b4",
    "d2d4 g8f6 c2c4 e7e6 g1f3 b7b6",
    "d2d4 g8f6 c2c4 c7c5 d4d5 e7e6",
    "d2d4 g8f6 c2c4 c7c5 d4d5 b7b5",
    "d2d4 g8f6 g1f3 e7e6 c1g5 h7h6",
    "d2d4 f7f5 g2g3 g8f6 f1g2 g7g6",
    "d2d4 e7e6 c2c4 f8b4 c1d2 d8e7",
    "d2d4 d7d6 e2e4 g8f6 f2f3 e7e5",
    "c2c4 e7e5 b1c3 g8f6 g1f3 b8c6",
    "c2c4 c7c5 g1f3 g8f6 b1c3 b8c6",
    "c2c4 g8f6 b1c3 e7e6 e2e4 d7d5",
    "c2c4 e7e6 g1f3 d7d5 g2g3 g8f6",
    "g1f3 d7d5 g2g3 g8f6 f1g2 c7c6",
    "g1f3 g8f6 c2c4 b7b6 g2g3 c8b7",
    "g1f3 c7c5 c2c4 b8c6 b1c3 g7g6",
    "b2b3 e7e5 c1b2 b8c6 e2e3 g8f6",
    "f2f4 d7d5 g1f3 g8f6 e2e3 g7g6",
    "e2e4 e7e5 g1f3 d7d6 d2d4 e5d4",
    "e2e4 c7c5 g1f3 g7g6 d2d4 c5d4",
    "d2d4 g8f6 b1c3 d7d5 c1g5 b8d7",
    "e2e4 e7e5 d2d4 e5d4 d1d4 b8c6",
    "d2d4 d7d5 e2e4 d5e4 b1c3 g8f6",
]
HANG = 60.0  # seconds without an expected answer before an engine counts as hung
RESULT = re.compile(r"^(1-0|0-1|1/2-1/2)(\s|$)")


class EngineFailed(Exception):
    """An engine ended, hung or broke its protocol; the game does not count."""


class Process:
    def __init__(self, cmd, cwd=None):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1, cwd=cwd,
                                     errors="replace")
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def send(self, text):
        try:
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
        except OSError as err:
            raise EngineFailed(f"write failed: {err}") from err

    def line(self, timeout=None):
        timeout = HANG if timeout is None else timeout
        try:
            line = self.lines.get(timeout=max(0.001, timeout))
        except queue.Empty:
            raise EngineFailed("no answer") from None
        if line is None:
            raise EngineFailed("engine ended")
        return line

    def until(self, pred, timeout=None):
        got = []
        end = time.monotonic() + (HANG if timeout is None else timeout)
        while True:
            line = self.line(end - time.monotonic())
            got.append(line)
            if pred(line):
                return got

    def close(self, command):
        try:
            self.send(command)
            self.proc.wait(timeout=5)
        except (EngineFailed, subprocess.TimeoutExpired):
            self.kill()
        self.reader.join(timeout=5)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass

    def kill(self):
        self.proc.kill()
        self.proc.wait()


class Referee:
    """The rules, from our own engine: legal moves, checks, keys and FENs."""

    def __init__(self, cmd):
        self.p = Process(cmd)
        self.p.send("uci")
        self.p.until(lambda l: l == "uciok")

    def state(self, moves):
        """(legal moves, in check, key, fen) after the moves from the start."""
        self.p.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        self.p.send("d")
        got = self.p.until(lambda l: l.startswith("Checkers:"))
        key = next(l[5:] for l in got if l.startswith("Key: "))
        fen = next(l[5:] for l in got if l.startswith("Fen: "))
        check = bool(got[-1][9:].strip())
        self.p.send("perft 1")
        self.p.send("isready")
        got = self.p.until(lambda l: l == "readyok")
        legal = [l.split(":")[0] for l in got if re.match(r"^[a-h][1-8][a-h][1-8][nbrq]?: 1$", l)]
        return legal, check, key, fen

    def close(self):
        self.p.close("quit")


def board_of(fen):
    """Square name -> piece letter for the FEN's placement."""
    board = {}
    for r, row in enumerate(fen.split()[0].split("/")):
        f = 0
        for c in row:
            if c.isdigit():
                f += int(c)
            else:
                board["abcdefgh"[f] + str(8 - r)] = c
                f += 1
    return board


def to_coordinate(text, legal, fen):
    """The legal move meant by text (coordinate or SAN), or None."""
    t = text.strip().rstrip("+#!?")
    if t.lower() in legal:
        return t.lower()
    board = board_of(fen)
    white = fen.split()[1] == "w"
    if t.replace("0", "O") in ("O-O", "O-O-O"):
        rank = "1" if white else "8"
        want = ("e" + rank + ("g" if len(t) == 3 else "c") + rank)
        return want if want in legal else None
    m = re.match(r"^([NBRQK])?([a-h])?([1-8])?x?-?([a-h][1-8])(?:=?([NBRQnbrq]))?$", t)
    if not m:
        return None
    piece, ff, fr, to, promo = m.groups()
    piece = piece or "P"
    found = []
    for mv in legal:
        frm = mv[:2]
        if mv[2:4] != to or board.get(frm, "").upper() != piece:
            continue
        if (ff and frm[0] != ff) or (fr and frm[1] != fr):
            continue
        if (mv[4:] or None) != (promo.lower() if promo else None):
            continue
        found.append(mv)
    return found[0] if len(found) == 1 else None


def insufficient(fen):
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return not pieces or (len(pieces) == 1 and pieces[0] in "nNbB")


def drain(p):
    """Drops what an engine said after its last answer (a result claim after its move, say)."""
    while True:
        try:
            if p.lines.get_nowait() is None:
                raise EngineFailed("engine ended")
        except queue.Empty:
            return


class Uci:
    def __init__(self, setup):
        self.setup = setup
        self.p = Process(setup["cmd"], setup.get("dir"))
        self.p.send("uci")
        self.p.until(lambda l: l == "uciok")
        for name, value in setup["options"]:
            self.p.send(f"setoption name {name} value {value}")
        self.sync()

    def sync(self):
        drain(self.p)
        self.p.send("isready")
        self.p.until(lambda l: l == "readyok")

    def new_game(self, opening, tc):
        self.p.send("ucinewgame")
        self.sync()

    def think(self, moves, clocks, me, tc):
        """(move text, score in centipawns for the mover or None, or a result word)."""
        self.p.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        wt, bt = (max(1, int(c * 1000)) for c in clocks)
        inc = int(tc[1] * 1000)
        self.p.send(f"go wtime {wt} btime {bt} winc {inc} binc {inc}")
        score = None
        # Waits as long as the clock allows, and then some: a loss on time is the caller's.
        while True:
            line = self.p.line(clocks[me] + HANG)
            if line.startswith("info") and " score " in line:
                kind, value = line.split(" score ")[1].split()[:2]
                score = int(value) if kind == "cp" else (100000 if int(value) > 0 else -100000)
            elif line.startswith("bestmove"):
                words = line.split()
                return (words[1] if len(words) > 1 else "(none)"), score

    def game_over(self, result):
        pass

    def close(self):
        self.p.close("quit")


class Xboard:
    """Xboard protocol 2: the engine stays in force mode except while it thinks."""

    def __init__(self, setup):
        self.setup = setup
        self.p = Process(setup["cmd"], setup.get("dir"))
        self.features = {}
        self.p.send("xboard")
        self.p.send("protover 2")
        self._features()
        for name, value in setup["options"]:
            self.p.send(f"option {name}={value}")
        self.pinged = 0

    def _features(self):
        # Engines of protocol 1 send no features: after a quiet while they count as done.
        end = time.monotonic() + HANG
        wait = 2.0
        while True:
            try:
                line = self.p.line(min(wait, end - time.monotonic()))
            except EngineFailed:
                if self.p.proc.poll() is not None or time.monotonic() >= end:
                    raise
                if "done" not in self.features:
                    return
                continue
            if not line.startswith("feature "):
                continue
            for name, value in re.findall(r'(\w+)=("[^"]*"|\S+)', line[8:]):
                value = value.strip('"')
                self.features[name] = value
                self.p.send(f"accepted {name}")
                if name == "done":
                    if value == "1":
                        return
                    wait = HANG  # done=0: the engine asks for as long as it needs

    def sync(self):
        drain(self.p)
        if self.features.get("ping") == "1":
            self.pinged += 1
            self.p.send(f"ping {self.pinged}")
            self.p.until(lambda l: l == f"pong {self.pinged}")

    def _move(self, move):
        self.p.send(("usermove " if self.features.get("usermove") == "1" else "") + move)

    def new_game(self, opening, tc):
        self.p.send("new")
        self.p.send("force")
        self.p.send("easy")  # no pondering
        self.p.send("post")  # thinking lines carry the scores for adjudication
        base = tc[0]
        minutes = f"{int(base // 60)}:{int(base % 60):02d}" if base % 60 else str(int(base // 60))
        inc = f"{tc[1]:g}"
        self.p.send(f"level 0 {minutes} {inc}")
        self.played = 0  # moves of this game the engine has been given or has made
        self.thinking = False
        self.sync()

    def think(self, moves, clocks, me, tc):
        # Brings the engine up to date (in force mode), then lets it play.
        for mv in moves[self.played:]:
            self._move(mv)
        self.played = len(moves)
        self.p.send(f"time {max(1, int(clocks[me] * 100))}")
        self.p.send(f"otim {max(1, int(clocks[1 - me] * 100))}")
        self.p.send("go")
        score = None
        while True:
            line = self.p.line(clocks[me] + HANG)
            words = line.split()
            if not words:
                continue
            if words[0] == "move" and len(words) > 1:
                self.p.send("force")
                self.played += 1
                return words[1], score
            if words[0] == "resign":
                self.p.send("force")
                return "resign", score
            if RESULT.match(line):
                self.p.send("force")
                return "claim " + words[0], score
            if words[0].startswith("Illegal") or words[0] == "Error":
                raise EngineFailed(f"{self.setup['name']} refused a move: {line}")
            # Thinking output: ply score time nodes pv.
            if len(words) >= 4 and words[0].rstrip(".&").isdigit() and re.match(r"^-?\d+$", words[1]):
                score = int(words[1])
                if abs(score) >= 90000:
                    score = 100000 if score > 0 else -100000

    def game_over(self, result):
        self.p.send("force")
        self.p.send(f"result {result} {{end}}")

    def close(self):
        self.p.close("quit")


def start(setup):
    return (Xboard if setup["proto"] == "xboard" else Uci)(setup)


def play_game(engines, referee, opening, args):
    """engines[0] plays White. Returns (White's score, reason, moves, seconds
    each move took, None for the opening's)."""
    moves = opening.split()
    spent = [None] * len(moves)
    tc = (args.base, args.inc)
    clocks = [args.base, args.base]
    for e in engines:
        e.new_game(moves, tc)
    seen = {}
    runs = {"resign": [0, 0], "draw": 0}
    scores = [None, None]  # the last score of each side, White's view
    while True:
        legal, check, key, fen = referee.state(moves)
        side = len(moves) % 2
        seen[key] = seen.get(key, 0) + 1
        if not legal:
            return ((0.0 if side == 0 else 1.0), "mate", moves, spent) if check else (0.5, "stalemate", moves, spent)
        if seen[key] >= 3:
            return 0.5, "repetition", moves, spent
        if int(fen.split()[4]) >= 100:
            return 0.5, "fifty moves", moves, spent
        if insufficient(fen):
            return 0.5, "material", moves, spent
        if len(moves) >= args.max_plies:
            return 0.5, "ply cap", moves, spent
        lose = 0.0 if side == 0 else 1.0  # White's score if the mover loses
        start = time.monotonic()
        text, score = engines[side].think(moves, clocks, side, tc)
        used = time.monotonic() - start
        clocks[side] -= used
        if clocks[side] < -args.margin:
            return lose, "time", moves, spent
        clocks[side] += args.inc
        if text == "resign":
            return lose, "resigns", moves, spent
        if text.startswith("claim "):
            claimed = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}[text[6:]]
            # A claim of its own loss is a resignation; any other claim the rules did not make is false.
            if claimed == lose:
                return lose, "resigns", moves, spent
            return lose, "false claim", moves, spent
        move = to_coordinate(text, legal, fen)
        if move is None:
            return lose, f"illegal move {text}", moves, spent
        moves.append(move)
        spent.append(used)
        # Adjudication on the scores both engines report (each from its own side).
        if score is not None:
            scores[side] = score if side == 0 else -score
        if args.resign and None not in scores:
            for s in (0, 1):
                # Both agree that side s is lost.
                losing = all((v if s == 0 else -v) <= -args.resign[1] for v in scores)
                runs["resign"][s] = runs["resign"][s] + 1 if losing else 0
                if runs["resign"][s] >= 2 * args.resign[0]:
                    return (0.0 if s == 0 else 1.0), "adjudicated", moves, spent
        if args.draw and None not in scores:
            quiet = all(abs(v) <= args.draw[2] for v in scores)
            runs["draw"] = runs["draw"] + 1 if quiet else 0
            if len(moves) >= 2 * args.draw[0] and runs["draw"] >= 2 * args.draw[1]:
                return 0.5, "adjudicated draw", moves, spent


def pgn(white, black, opening, result, reason, moves, spent, args):
    tag = {1.0: "1-0", 0.0: "0-1", 0.5: "1/2-1/2"}[result]
    head = [f'[White "{white}"]', f'[Black "{black}"]', f'[Result "{tag}"]',
            f'[TimeControl "{args.base:g}+{args.inc:g}"]', f'[Termination "{reason}"]',
            f'[Opening "{opening}"]']
    body = []
    for i, mv in enumerate(moves):
        body.append((f"{i // 2 + 1}. " if i % 2 == 0 else "") + mv
                    + (f" {{{spent[i]:.2f}s}}" if spent[i] is not None else ""))
    # Coordinate moves, as the referee knows them: readers that want SAN can convert.
    return "\n".join(head) + "\n\n" + " ".join(body) + f" {{{reason}}} {tag}\n\n"


def worker(jobs, results, args, lock, out):
    current = {}
    referee = Referee([args.referee])
    try:
        while True:
            try:
                a, b, opening, a_white = jobs.get_nowait()
            except queue.Empty:
                return
            if current.get("pair") != (a, b):
                for e in current.get("procs", []):
                    e.close()
                current = {}
                try:
                    current = {"pair": (a, b), "procs": [start(args.setups[a]), start(args.setups[b])]}
                except EngineFailed as err:
                    with lock:
                        print(f"{args.setups[a]['name']} / {args.setups[b]['name']}: start failed ({err})",
                              file=sys.stderr, flush=True)
                        results.append((a, b, None, "failure", opening))
                    continue
            ea, eb = current["procs"]
            order = [ea, eb] if a_white else [eb, ea]
            names = [e.setup["name"] for e in order]
            try:
                res, reason, moves, spent = play_game(order, referee, opening, args)
                tag = {1.0: "1-0", 0.0: "0-1", 0.5: "1/2-1/2"}[res]
                for e in order:
                    e.game_over(tag)
                    e.sync()
            except (EngineFailed, OSError) as err:
                # A crashed or hung engine: the game does not count; fresh engines go on.
                with lock:
                    print(f"{names[0]} - {names[1]} {opening}: engine failed ({err})", file=sys.stderr, flush=True)
                    results.append((a, b, None, "failure", opening))
                for e in current["procs"]:
                    e.p.close("quit")
                current = {}
                continue
            score_a = res if a_white else 1.0 - res
            with lock:
                results.append((a, b, score_a, reason, opening))
                if out:
                    out.write(pgn(names[0], names[1], opening, res, reason, moves, spent, args))
                    out.flush()
                if args.verbose:
                    print(f"{names[0]} - {names[1]} {tag} {reason} ({len(moves)} plies) {opening}", flush=True)
    finally:
        for e in current.get("procs", []):
            e.close()
        referee.close()


def parse_engine(words, index):
    setup = {"name": None, "cmd": None, "proto": "uci", "options": [], "dir": None}
    for w in words:
        key, sep, value = w.partition("=")
        if not sep:
            raise SystemExit(f"engine {index}: '{w}' is not key=value")
        if key.startswith("option."):
            setup["options"].append((key[7:], value))
        elif key == "cmd":
            setup["cmd"] = shlex.split(value)
        elif key in ("name", "proto", "dir"):
            setup[key] = value
        else:
            raise SystemExit(f"engine {index}: unknown key '{key}'")
    if not setup["cmd"]:
        raise SystemExit(f"engine {index}: no cmd=")
    if setup["proto"] not in ("uci", "xboard"):
        raise SystemExit(f"engine {index}: proto is uci or xboard")
    setup["name"] = setup["name"] or os.path.basename(setup["cmd"][0])
    return setup


def ratings(names, table, anchors):
    """Each unrated engine's rating: the inverse-variance mean of its
    performances against rated opponents, each anchor's error included."""
    out = {}
    for i, name in enumerate(names):
        if name in anchors:
            continue
        num = den = 0.0
        for (x, y), (w, d, l) in table.items():
            if x != i or names[y] not in anchors or w + d + l == 0:
                continue
            e, lo, hi = interval(w, d, l)
            if not math.isfinite(e) or not math.isfinite(lo) or not math.isfinite(hi):
                continue
            rating, err = anchors[names[y]]
            sd = math.hypot((hi - lo) / 3.92, err / 1.96)
            num += (rating + e) / sd ** 2
            den += 1 / sd ** 2
        if den:
            out[name] = (num / den, 1.96 / math.sqrt(den))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", nargs="+", action="append", required=True, metavar="KEY=VALUE",
                    help="name=, cmd=, proto=uci|xboard, dir=, option.NAME=VALUE (twice or more)")
    ap.add_argument("--tc", default="10+0.1", help="seconds per game + increment per move")
    ap.add_argument("--games", type=int, default=100, help="games per pairing (rounded up to even)")
    ap.add_argument("--concurrency", type=int, default=4)
    ap.add_argument("--round-robin", action="store_true", help="every pairing, not the first engine's only")
    ap.add_argument("--first", type=int, default=1, metavar="N",
                    help="the first N engines each play every later one (a gauntlet of N)")
    ap.add_argument("--openings", help="file of openings, one line of coordinate moves each")
    ap.add_argument("--referee", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oskel"))
    ap.add_argument("--margin", type=float, default=0.1, help="seconds over the clock before a loss on time")
    ap.add_argument("--max-plies", type=int, default=500)
    ap.add_argument("--resign", help="MOVES,CP: both engines see one side lost by CP for MOVES moves each")
    ap.add_argument("--draw", help="AFTER,MOVES,CP: from move AFTER, both scores within CP for MOVES moves")
    ap.add_argument("--rating", action="append", default=[], metavar="NAME=ELO[+-ERR]",
                    help="a known rating (error 0 unless given)")
    ap.add_argument("--pgn", help="file the games are appended to")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)
    base, _, inc = args.tc.partition("+")
    args.base, args.inc = float(base), float(inc or 0)
    args.resign = [int(x) for x in args.resign.split(",")] if args.resign else None
    args.draw = [int(x) for x in args.draw.split(",")] if args.draw else None
    args.setups = [parse_engine(w, i) for i, w in enumerate(args.engine)]
    names = [s["name"] for s in args.setups]
    if len(names) < 2 or len(set(names)) != len(names):
        raise SystemExit("two or more engines with distinct names")
    anchors = {}
    for r in args.rating:
        name, _, value = r.partition("=")
        value, _, err = value.partition("+-")
        anchors[name] = (float(value), float(err or 0))

    openings = OPENINGS
    if args.openings:
        with open(args.openings) as f:
            openings = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    referee = Referee([args.referee])
    for o in openings:
        moves = o.split()
        for i in range(len(moves)):
            if moves[i] not in referee.state(moves[:i])[0]:
                raise SystemExit(f"opening '{o}': {moves[i]} is not legal")
    referee.close()

    n = len(names)
    if args.round_robin:
        pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    else:
        pairs = [(i, j) for i in range(min(args.first, n - 1)) for j in range(max(args.first, 1), n)]
    jobs = queue.Queue()
    games = args.games + args.games % 2
    # Pairings interleaved, so that each progresses; a pair plays an opening with both colours in turn.
    k = 0
    for g in range(games // 2):
        opening = openings[g % len(openings)]
        for a, b in pairs:
            for a_white in (True, False):
                jobs.put((a, b, opening, a_white))
                k += 1
    results, lock = [], threading.Lock()
    out = open(args.pgn, "a") if args.pgn else None
    began = time.monotonic()
    threads = [threading.Thread(target=worker, args=(jobs, results, args, lock, out))
               for _ in range(min(args.concurrency, k))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if out:
        out.close()

    failures = sum(1 for r in results if r[2] is None)
    print(f"\n{len(results) - failures} games, tc {args.tc}, {time.monotonic() - began:.0f} s wall"
          + (f", {failures} lost to engine failures" if failures else ""))
    print("| engine | opponent | games | + | = | - | score | Elo (95%) | ends |")
    print("|---|---|---|---|---|---|---|---|---|")
    table = {}
    for a, b in pairs:
        rs = [r for r in results if r[:2] == (a, b) and r[2] is not None]
        w, d, l, ends = tally([(r[2], r[3]) for r in rs])
        table[(a, b)] = (w, d, l)
        table[(b, a)] = (l, d, w)
        if not rs:
            continue
        e, lo, hi = interval(w, d, l)
        print(f"| {names[a]} | {names[b]} | {len(rs)} | {w} | {d} | {l} | {(w + d / 2) / len(rs):.3f} | "
              f"{e:+.0f} ({lo:+.0f}..{hi:+.0f}) | {ends} |")
    if anchors:
        print()
        for name, (r, err) in ratings(names, table, anchors).items():
            print(f"{name}: {r:.0f} +- {err:.0f} (95%, anchors' errors included)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
