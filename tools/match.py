#!/usr/bin/env python3
"""Matches between two or more engines, each spoken to in its own protocol
(UCI or xboard), each with its own options, at one time control with
increment or at a fixed node count a move (--nodes, UCI only).

Every pairing plays a fixed set of openings, each with both colours, from
the first (--first N: from opening N on, to continue a series). The first
engine plays each of the others (a gauntlet; --gauntlet N: each of the
first N plays each of the rest), every engine plays every other
(--round-robin), or each plays the next (--chain, a ladder of skill levels
say, with each one's Elo relative to the first). Our engine, run as a
referee, knows the rules:
it gives the legal moves, the check state and the position keys, so a game
ends on mate, stalemate, threefold repetition, the fifty-move rule,
insufficient material (kings alone, or with one minor piece), a loss on
time, a resignation, a result claimed by an engine (one the rules do not
bear out loses), an illegal move (it loses), a ply cap, or adjudication on
both engines' scores (--resign, --draw). Prints the score table with Elo and
a 95% interval (and every N games a running line, --progress N); with
--rating for some engines, the others' ratings follow.

A match that does not measure what it was asked ends with one line on
standard error and exit status 1: an engine (or the referee) that cannot
start, an option an engine does not offer or refuses (an EvalFile it did
not load, a value out of range), or games lost to engine failures.

  python3 tools/match.py --tc 10+0.1 --games 100 --concurrency 4 \\
      --engine name=L5 cmd=./oskel "option.Skill Level=5" \\
      --engine name=hoichess cmd=/usr/games/hoichess proto=xboard \\
      --rating hoichess=1800

  Network against Classical over the network's openings, and the openings
  made anew (random 8-ply lines a depth-8 search finds within 60 cp):

  python3 tools/match.py --tc 10+0.1 --games 400 --openings tools/nnue_openings.txt \\
      --engine name=Network cmd=./oskel option.Evaluation=Network \\
      --engine name=Classical cmd=./oskel option.Evaluation=Classical
  python3 tools/match.py --make-openings 300 --openings tools/nnue_openings.txt
"""
import argparse
import math
import os
import queue
import random
import re
import shlex
import subprocess
import sys
import threading
import time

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
# What an engine says when it does not take an option as set (the engine's
# own: "Invalid value for", "Network file ... not loaded", "Unable to ...").
REFUSAL = re.compile(r"\b(invalid|not loaded|unable|not opening|refus\w*|no such option|unknown option|"
                     r"error|failed|cannot|could not)\b", re.IGNORECASE)


def refuses(line, name, value):
    """Whether an engine's line refuses the option: it says so, and names
    the option or its value (a note on large pages at a Hash change does not)."""
    low = line.lower()
    return bool(REFUSAL.search(line)) and (name.strip().lower() in low
                                           or bool(value.strip()) and value.strip().lower() in low)


class EngineFailed(Exception):
    """An engine ended, hung or broke its protocol; the game does not count."""


class Refused(EngineFailed):
    """An engine did not take an option as the match set it."""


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
    """Elo of the score and a 95% interval from the trinomial spread (n > 0)."""
    n = w + d + l
    s = (w + 0.5 * d) / n
    var = (w * (1 - s) ** 2 + d * (0.5 - s) ** 2 + l * s ** 2) / n
    half = 1.96 * math.sqrt(var / n)
    return elo(s), elo(max(0.0, s - half)), elo(min(1.0, s + half))


class Process:
    def __init__(self, cmd, cwd=None):
        try:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, bufsize=1, cwd=cwd,
                                         errors="replace")
        except OSError as err:
            raise EngineFailed(f"cannot start {cmd[0]}: {err.strerror or err}") from None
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
            raise EngineFailed(self.ended() or f"write failed: {err}") from err

    def line(self, timeout=None):
        timeout = HANG if timeout is None else timeout
        try:
            line = self.lines.get(timeout=max(0.001, timeout))
        except queue.Empty:
            raise EngineFailed("no answer") from None
        if line is None:
            raise EngineFailed(self.ended() or "engine ended")
        return line

    def ended(self):
        """How the process ended, once it has (it may take a moment), or None."""
        try:
            return f"engine ended, exit status {self.proc.wait(timeout=1)}"
        except subprocess.TimeoutExpired:
            return None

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
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass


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
        try:
            self.p.send("uci")
            got = self.p.until(lambda l: l == "uciok")
            offered = {m.group(1).strip().lower() for m in map(re.compile(r"^option name (.+?) type ").match, got)
                       if m}
            self.sync()
            # Each option alone, with its own isready: what the engine says
            # before readyok is about that option.
            for name, value in setup["options"]:
                if name.strip().lower() not in offered:
                    raise Refused(f"has no option {name}")
                self.p.send(f"setoption name {name} value {value}")
                self.p.send("isready")
                for line in self.p.until(lambda l: l == "readyok"):
                    if line.startswith("info string") and refuses(line, name, value):
                        raise Refused(f"refused option {name}={value}: {line}")
        except EngineFailed:
            self.p.kill()
            raise

    def sync(self):
        drain(self.p)
        self.p.send("isready")
        self.p.until(lambda l: l == "readyok")

    def new_game(self, opening, tc):
        self.p.send("ucinewgame")
        self.sync()

    def think(self, moves, clocks, me, tc, nodes=0):
        """(move text, score in centipawns for the mover or None, or a result word)."""
        self.p.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        wt, bt = (max(1, int(c * 1000)) for c in clocks)
        inc = int(tc[1] * 1000)
        self.p.send(f"go nodes {nodes}" if nodes else f"go wtime {wt} btime {bt} winc {inc} binc {inc}")
        score = None
        self.shown = None
        # Waits as long as the clock allows, and then some: a loss on time is the caller's.
        while True:
            line = self.p.line(clocks[me] + HANG)
            if line.startswith("info") and " score " in line:
                words = line.split(" score ")[1].split()
                if len(words) < 2 or words[0] not in ("cp", "mate") or not re.match(r"^-?\d+$", words[1]):
                    raise EngineFailed(f"{self.setup['name']} sent a malformed score: {line}")
                kind, value = words[:2]
                score = int(value) if kind == "cp" else (100000 if int(value) > 0 else -100000)
                depth = re.search(r" depth (\d+)", line)
                self.shown = shown_score(kind, int(value), depth.group(1) if depth else "0")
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
        self.offered = set()  # the names of its feature option= lines
        self.pinged = 0
        try:
            self.p.send("xboard")
            self.p.send("protover 2")
            self._features()
            for name, value in setup["options"]:
                if name.strip().lower() not in self.offered:
                    raise Refused(f"has no option {name}")
                self.p.send(f"option {name}={value}")
                # Without ping nothing tells when its answer would have come.
                if self.features.get("ping") == "1":
                    self.pinged += 1
                    self.p.send(f"ping {self.pinged}")
                    for line in self.p.until(lambda l: l == f"pong {self.pinged}"):
                        if line.startswith(("Error", "Illegal")) or (line.startswith("telluser") and REFUSAL.search(line)):
                            raise Refused(f"refused option {name}={value}: {line}")
        except EngineFailed:
            self.p.kill()
            raise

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
                if name == "option":
                    self.offered.add(value.split(" -")[0].strip().lower())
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

    def think(self, moves, clocks, me, tc, nodes=0):
        # Brings the engine up to date (in force mode), then lets it play.
        for mv in moves[self.played:]:
            self._move(mv)
        self.played = len(moves)
        self.p.send(f"time {max(1, int(clocks[me] * 100))}")
        self.p.send(f"otim {max(1, int(clocks[1 - me] * 100))}")
        self.p.send("go")
        score = None
        self.shown = None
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
                if abs(score) >= 90000:  # a mate, in no form the comments share
                    score = 100000 if score > 0 else -100000
                    self.shown = None
                else:
                    self.shown = shown_score("cp", score, words[0].rstrip(".&"))

    def game_over(self, result):
        self.p.send("force")
        self.p.send(f"result {result} {{end}}")

    def close(self):
        self.p.close("quit")


def shown_score(kind, value, depth):
    """A move's score as PGN comments carry it: "+0.35/12" (pawns), "-M3/20"."""
    if kind == "mate":
        return f"{'+' if value > 0 else '-'}M{abs(value)}/{depth}"
    return f"{value / 100:+.2f}/{depth}"


def start(setup):
    return (Xboard if setup["proto"] == "xboard" else Uci)(setup)


TAGS = {1.0: "1-0", 0.0: "0-1", 0.5: "1/2-1/2"}  # White's score as a PGN result


def play_told(order, referee, opening, args):
    """play_game, after which each engine is told the result and waited for."""
    res, reason, moves, spent = play_game(order, referee, opening, args)
    for e in order:
        e.game_over(TAGS[res])
        e.sync()
    return res, reason, moves, spent


def play_game(engines, referee, opening, args):
    """engines[0] plays White. Returns (White's score, reason, moves, and a
    comment for each move: the mover's last score and depth, if it gave one,
    and the seconds the move took, "+0.35/12 0.51s"; None for the opening's)."""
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
        nodes = getattr(args, "nodes", 0)
        text, score = engines[side].think(moves, clocks, side, tc, nodes)
        used = time.monotonic() - start
        if not nodes:  # a node count a move has no clock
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
        shown = getattr(engines[side], "shown", None)
        spent.append((shown + " " if shown else "") + f"{used:.2f}s")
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
    tag = TAGS[result]
    head = [f'[White "{white}"]', f'[Black "{black}"]', f'[Result "{tag}"]',
            f'[TimeControl "{"-" if getattr(args, "nodes", 0) else f"{args.base:g}+{args.inc:g}"}"]', f'[Termination "{reason}"]',
            f'[Opening "{opening}"]']
    body = []
    for i, mv in enumerate(moves):
        body.append((f"{i // 2 + 1}. " if i % 2 == 0 else "") + mv
                    + (f" {{{spent[i]}}}" if spent[i] is not None else ""))
    # Coordinate moves, as the referee knows them: readers that want SAN can convert.
    return "\n".join(head) + "\n\n" + " ".join(body) + f" {{{reason}}} {tag}\n\n"


def stop_match(state, lock, why):
    """Ends the match: no more games are started, and why is its last line."""
    with lock:
        if not state.get("stop"):
            state["stop"] = why


def worker(jobs, results, args, lock, out, state):
    current = {}
    referee = None
    try:
        while not state.get("stop"):
            try:
                a, b, opening, a_white = jobs.get_nowait()
            except queue.Empty:
                return
            try:
                if referee is None or referee.p.proc.poll() is not None:
                    if referee:
                        referee.close()
                    referee = None
                    referee = Referee([args.referee])
            except EngineFailed as err:
                return stop_match(state, lock, f"the referee {args.referee} could not start ({err})")
            if current.get("pair") != (a, b):
                for e in current.get("procs", []):
                    e.close()
                current = {"pair": (a, b), "procs": []}
                # An engine that cannot start, or does not take its options,
                # would fail every game: the match ends.
                for i in (a, b):
                    try:
                        current["procs"].append(start(args.setups[i]))
                    except Refused as err:
                        return stop_match(state, lock, f"{args.setups[i]['name']} {err}")
                    except EngineFailed as err:
                        return stop_match(state, lock, f"{args.setups[i]['name']} could not start ({err})")
            ea, eb = current["procs"]
            order = [ea, eb] if a_white else [eb, ea]
            names = [e.setup["name"] for e in order]
            try:
                res, reason, moves, spent = play_told(order, referee, opening, args)
                tag = TAGS[res]
            except (EngineFailed, OSError) as err:
                # A crashed or hung engine: the game does not count; fresh engines go on.
                with lock:
                    print(f"{names[0]} - {names[1]} {opening}: engine failed ({err})", file=sys.stderr, flush=True)
                    results.append((a, b, None, "failure", opening))
                    state.setdefault("failure", f"{names[0]} - {names[1]}: {err}")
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
                rs = [r[2] for r in results if r[:2] == (a, b) and r[2] is not None]
                if args.progress and len(rs) % args.progress == 0:
                    w, d, l, _ = tally([(r, "") for r in rs])
                    e, lo, hi = interval(w, d, l)
                    print(f"{args.setups[a]['name']} - {args.setups[b]['name']}: {len(rs)} games: "
                          f"+{w} ={d} -{l}, Elo {e:+.0f} ({lo:+.0f}..{hi:+.0f})", flush=True)
    except Exception as err:  # a fault of the tool's own: the match is not what was asked
        stop_match(state, lock, f"stopped by an error of the tool ({err!r})")
        raise
    finally:
        for e in current.get("procs", []):
            e.close()
        if referee:
            referee.close()


def make_openings(args, count, plies=8, seed=17, limit_cp=60):
    """Random legal lines of plies plies, kept when a depth-8 search of the
    referee engine (one thread) finds them within limit_cp."""
    rng = random.Random(seed)
    p = Process([args.referee])
    p.send("uci")
    p.until(lambda l: l == "uciok")
    p.send("setoption name Threads value 1")
    p.send("isready")
    p.until(lambda l: l == "readyok")
    out = []
    while len(out) < count:
        moves = []
        for _ in range(plies):
            p.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
            p.send("perft 1")
            p.send("isready")
            legal = sorted(l.split(":")[0] for l in p.until(lambda l: l == "readyok") if l.endswith(": 1"))
            if not legal:
                break
            moves.append(rng.choice(legal))
        if len(moves) < plies:
            continue
        p.send("position startpos moves " + " ".join(moves))
        p.send("go depth 8")
        got = p.until(lambda l: l.startswith("bestmove"))
        scores = [l.split(" score ")[1].split()[:2] for l in got if " score " in l]
        if scores and scores[-1][0] == "cp" and abs(int(scores[-1][1])) <= limit_cp:
            out.append(" ".join(moves))
    p.close("quit")
    with open(args.openings, "w") as f:
        f.write("".join(line + "\n" for line in out))


def parse_engine(words, index):
    setup = {"name": None, "cmd": None, "proto": "uci", "options": [], "dir": None}
    for w in words:
        key, sep, value = w.partition("=")
        if not sep:
            raise SystemExit(f"match: engine {index}: '{w}' is not key=value")
        if key.startswith("option."):
            setup["options"].append((key[7:], value))
        elif key == "cmd":
            setup["cmd"] = shlex.split(value)
        elif key in ("name", "proto", "dir"):
            setup[key] = value
        else:
            raise SystemExit(f"match: engine {index}: unknown key '{key}'")
    if not setup["cmd"]:
        raise SystemExit(f"match: engine {index}: no cmd=")
    if setup["proto"] not in ("uci", "xboard"):
        raise SystemExit(f"match: engine {index}: proto is uci or xboard")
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


class Parser(argparse.ArgumentParser):
    def error(self, message):
        """One line, not the whole usage."""
        self.exit(2, f"match: {message} (--help lists the arguments)\n")


def time_control(text):
    m = re.match(r"^(\d+(?:\.\d*)?|\.\d+)(?:\+(\d+(?:\.\d*)?|\.\d+))?$", text)
    if not m or float(m.group(1)) <= 0:
        raise argparse.ArgumentTypeError(f"'{text}' is not SECONDS+INCREMENT (10+0.1, say)")
    return float(m.group(1)), float(m.group(2) or 0)


def at_least(low):
    def number(text):
        try:
            v = int(text)
        except ValueError:
            v = None
        if v is None or v < low:
            raise argparse.ArgumentTypeError(f"'{text}' is not a whole number from {low} up")
        return v
    return number


def numbers(count, what):
    def parse(text):
        try:
            v = [int(x) for x in text.split(",")]
        except ValueError:
            v = []
        if len(v) != count or min(v) < 0:
            raise argparse.ArgumentTypeError(f"'{text}' is not {what}")
        return v
    return parse


def main(argv=None):
    ap = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", nargs="+", action="append", metavar="KEY=VALUE",
                    help="name=, cmd=, proto=uci|xboard, dir=, option.NAME=VALUE (twice or more)")
    ap.add_argument("--tc", default="10+0.1", type=time_control, help="seconds per game + increment per move")
    ap.add_argument("--nodes", type=at_least(1), default=0, help="a node count a move instead of a clock (UCI)")
    ap.add_argument("--games", type=at_least(1), default=100, help="games per pairing (rounded up to even)")
    ap.add_argument("--concurrency", type=at_least(1), default=4)
    ap.add_argument("--round-robin", action="store_true", help="every pairing, not the first engine's only")
    ap.add_argument("--gauntlet", type=at_least(1), default=1, metavar="N",
                    help="the first N engines each play every later one")
    ap.add_argument("--chain", action="store_true", help="each engine plays the next (a ladder)")
    ap.add_argument("--first", type=at_least(0), default=0, metavar="N",
                    help="the index of the first opening (a series continued after those played)")
    ap.add_argument("--openings", help="file of openings, one line of coordinate moves each")
    ap.add_argument("--make-openings", type=at_least(1), metavar="COUNT",
                    help="writes COUNT balanced random openings to the --openings file, and plays nothing")
    ap.add_argument("--referee", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oskel"))
    ap.add_argument("--margin", type=float, default=0.1, help="seconds over the clock before a loss on time")
    ap.add_argument("--max-plies", type=at_least(1), default=500)
    ap.add_argument("--resign", type=numbers(2, "MOVES,CP"),
                    help="MOVES,CP: both engines see one side lost by CP for MOVES moves each")
    ap.add_argument("--draw", type=numbers(3, "AFTER,MOVES,CP"),
                    help="AFTER,MOVES,CP: from move AFTER, both scores within CP for MOVES moves")
    ap.add_argument("--rating", action="append", default=[], metavar="NAME=ELO[+-ERR]",
                    help="a known rating (error 0 unless given)")
    ap.add_argument("--pgn", help="file the games are appended to")
    ap.add_argument("--progress", type=at_least(1), metavar="N", help="a running line every N games of a pairing")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)
    if args.make_openings:
        if not args.openings:
            ap.error("--make-openings needs the --openings file to write")
        try:
            make_openings(args, args.make_openings)
        except (EngineFailed, OSError) as err:
            raise SystemExit(f"match: no openings made ({err})")
        return 0
    if not args.engine:
        ap.error("the engines are given with --engine (two or more)")
    args.base, args.inc = args.tc
    args.setups = [parse_engine(w, i) for i, w in enumerate(args.engine)]
    names = [s["name"] for s in args.setups]
    if len(names) < 2 or len(set(names)) != len(names):
        raise SystemExit("match: two or more engines with distinct names")
    if args.nodes and any(s["proto"] != "uci" for s in args.setups):
        raise SystemExit("match: --nodes needs UCI engines (xboard has no node limit)")
    anchors = {}
    for r in args.rating:
        name, _, value = r.partition("=")
        value, _, err = value.partition("+-")
        try:
            anchors[name] = (float(value), float(err or 0))
        except ValueError:
            raise SystemExit(f"match: --rating {r}: not NAME=ELO[+-ERR]") from None

    openings = OPENINGS
    if args.openings:
        try:
            with open(args.openings) as f:
                openings = [l.strip() for l in f if l.strip() and not l.startswith("#")]
        except OSError as err:
            raise SystemExit(f"match: cannot read the openings {args.openings}: {err.strerror}") from None
        if not openings:
            raise SystemExit(f"match: no openings in {args.openings}")
    try:
        referee = Referee([args.referee])
        for o in openings:
            moves = o.split()
            for i in range(len(moves)):
                if moves[i] not in referee.state(moves[:i])[0]:
                    raise SystemExit(f"match: opening '{o}': {moves[i]} is not legal")
        referee.close()
    except EngineFailed as err:
        raise SystemExit(f"match: the referee {args.referee} could not start ({err})") from None

    n = len(names)
    if args.round_robin:
        pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    elif args.chain:
        pairs = [(i, i + 1) for i in range(n - 1)]
    else:
        pairs = [(i, j) for i in range(min(args.gauntlet, n - 1)) for j in range(args.gauntlet, n)]
    if not pairs:
        raise SystemExit(f"match: no pairings (--gauntlet {args.gauntlet} needs more engines than {args.gauntlet})")
    jobs = queue.Queue()
    games = args.games + args.games % 2
    # Pairings interleaved, so that each progresses; a pair plays an opening with both colours in turn.
    k = 0
    for g in range(games // 2):
        opening = openings[(args.first + g) % len(openings)]
        for a, b in pairs:
            for a_white in (True, False):
                jobs.put((a, b, opening, a_white))
                k += 1
    results, lock, state = [], threading.Lock(), {}
    out = open(args.pgn, "a") if args.pgn else None
    began = time.monotonic()
    threads = [threading.Thread(target=worker, args=(jobs, results, args, lock, out, state))
               for _ in range(min(args.concurrency, k))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if out:
        out.close()

    failures = sum(1 for r in results if r[2] is None)
    played = len(results) - failures
    if played:
        limit = f"nodes {args.nodes}" if args.nodes else f"tc {args.base:g}+{args.inc:g}"
        print(f"\n{played} games, {limit}, {time.monotonic() - began:.0f} s wall"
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
    if args.chain and played:
        total, ladder = 0.0, []
        for a, b in pairs:
            w, d, l = table[(a, b)]
            total -= interval(w, d, l)[0] if w + d + l else math.nan
            ladder.append(f"{names[b]} {total:+.0f}")
        print(f"\nElo relative to {names[0]}: " + ", ".join(ladder))
    if anchors:
        print()
        for name, (r, err) in ratings(names, table, anchors).items():
            print(f"{name}: {r:.0f} +- {err:.0f} (95%, anchors' errors included)")
    if state.get("stop"):
        print(f"match: {state['stop']}; {played} of {k} games played", file=sys.stderr)
        return 1
    if played < k:
        why = f" (the first: {state['failure']})" if "failure" in state else ""
        print(f"match: {k - played} of {k} games not played, {failures} lost to engine failures{why}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
