"""tools/pgn_to_records.py: runners' games into datagen's training records."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from engine import out_lines

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOL = os.path.join(ROOT, "tools", "pgn_to_records.py")
DATA = os.environ.get("OSKEL_TEST_DATA", os.path.join(ROOT, "tests", "data"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import pgn_to_records as tool  # noqa: E402
from test_nnue import DATAGEN, records  # noqa: E402  (the reader of datagen's files)

# Every record of tests/data/pgn/games.pgn: (placement and side, score in
# engine units, result, fullmove, halfmove clock).
EXPECTED = [
    # Game 1: the book moves, the check and its answers, the capture and the
    # mate scores give none; +0.35 is 87 (87 * 100 / 248 prints as cp 35).
    ("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w", 87, 2, 2, 0),
    ("rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b", -102, 2, 2, 1),
    ("rnbqkbnr/ppp2ppp/3p4/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w", 75, 2, 3, 0),
    ("rnb1kbnr/p4ppp/1qpp4/4p3/4P3/5N2/PPPP1PPP/RNBQ1RK1 w", 248, 2, 6, 2),
    # Game 2, from a FEN: no en passant capture, no promotion, no check;
    # won for 4 plies, the rest is the adjudicated tail.
    ("4k3/1P6/8/8/3p4/8/4P3/4K3 w", 1265, 2, 40, 0),
    ("1Q6/3k4/8/8/8/4p3/8/4K3 w", 2332, 2, 42, 1),
    ("1Q6/3k4/8/8/8/4p3/8/5K2 b", -2381, 2, 42, 2),
    # Game 3, from ply 120: near 0 for 12 plies, then the tail.
    ("3rk3/8/8/8/8/8/8/3RK3 w", 0, 1, 61, 0),
    ("3rk3/8/8/8/8/8/4K3/3R4 b", 0, 1, 61, 1),
    ("3r4/4k3/8/8/8/8/4K3/3R4 w", 5, 1, 62, 2),
    ("3r4/4k3/8/8/8/5K2/8/3R4 b", -8, 1, 62, 3),
    ("3r4/8/5k2/8/8/5K2/8/3R4 w", 0, 1, 63, 4),
    ("3r4/8/5k2/8/5K2/8/8/3R4 b", 0, 1, 63, 5),
    ("3r4/8/4k3/8/5K2/8/8/3R4 w", 0, 1, 64, 6),
    ("3r4/8/4k3/8/4K3/8/8/3R4 b", 0, 1, 64, 7),
    ("3r4/8/5k2/8/4K3/8/8/3R4 w", 0, 1, 65, 8),
    ("3r4/8/5k2/8/5K2/8/8/3R4 b", 0, 1, 65, 9),
    ("3r4/8/4k3/8/5K2/8/8/3R4 w", 0, 1, 66, 10),
    ("3r4/8/4k3/6K1/8/8/8/3R4 b", 0, 1, 66, 11),
    # Game 4 (tools/match.py's form) has no scores; game 5 is unfinished.
]


def convert(out, *pgns):
    return subprocess.run([sys.executable, TOOL, *pgns, "--out", out], capture_output=True, text=True,
                          timeout=120)


def decode(data):
    """(placement and side, score, result, fullmove, halfmove, reserved) of each record."""
    out = []
    for i in range(0, len(data), 32):
        occ, pieces, score, result, side, fullmove, halfmove, reserved = struct.unpack_from(
            "<Q16shBBHBB", data, i)
        board, n = ["1"] * 64, 0
        for s in range(64):
            if occ >> s & 1:
                board[s] = " PNBRQK  pnbrqk"[(pieces[n // 2] >> (4 * (n & 1))) & 15]
                n += 1
        rows = ["".join(board[r * 8:r * 8 + 8]) for r in range(7, -1, -1)]
        placement = re.sub("1+", lambda m: str(len(m.group(0))), "/".join(rows))
        out.append((f"{placement} {'wb'[side]}", score, result, fullmove, halfmove, reserved))
    return out


class PgnRecords(unittest.TestCase):
    def test_the_fixture_gives_datagens_records_and_filters(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "games.bin")
            r = convert(out, os.path.join(DATA, "pgn", "games.pgn"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            self.assertEqual(r.stdout.strip(),
                             "5 games read: 4 used, 1 unfinished, 0 unreadable; 19 positions written; "
                             "dropped: 6 no score, 3 in check, 3 capture or promotion, 2 mate or won score, "
                             "9 adjudicated tail")
            with open(out, "rb") as f:
                data = f.read()
            self.assertEqual(decode(data), [e + (0,) for e in EXPECTED])
            # The reader of datagen's files sees the same.
            self.assertEqual([rec[1:] for rec in records(out)],
                             [(s, r, "wb".index(p[-1]), f, h) for p, s, r, f, h in EXPECTED])
            if os.path.exists(DATAGEN):
                # datagen takes the file as one of its own (it refuses others)
                # and, asked for no more positions than it holds, leaves it be.
                g = subprocess.run([DATAGEN, out, "1", "1", str(len(EXPECTED))], capture_output=True,
                                   timeout=120)
                self.assertEqual(g.returncode, 0, g.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
            # A second run appends.
            self.assertEqual(convert(out, os.path.join(DATA, "pgn", "games.pgn")).returncode, 0)
            self.assertEqual(os.path.getsize(out), 2 * len(data))

    def test_the_adjudication_and_units_are_datagens(self):
        with open(os.path.join(ROOT, "tools", "datagen.cpp")) as f:
            datagen = f.read()
        with open(os.path.join(ROOT, "board", "types.h")) as f:
            types = f.read()
        for name in ("WIN_SCORE", "WIN_PLIES", "DRAW_SCORE", "DRAW_PLIES", "DRAW_FROM_PLY"):
            self.assertEqual(int(re.search(rf"\b{name} = (\d+)", datagen).group(1)), getattr(tool, name), name)
        for name in ("PAWN_VALUE_EG", "KNOWN_WIN_VALUE", "MATE_VALUE"):
            self.assertEqual(int(re.search(rf"Value {name} = (\d+);", types).group(1)), getattr(tool, name), name)

    def test_games_that_cannot_be_read_are_named_and_skipped(self):
        good = '[White "W"]\n[Black "X"]\n[Result "1-0"]\n\n1. d4 {+0.20/10 0.1s} 1-0\n\n'
        bad = [
            ('1. e4 {+0.20/10 0.1s} e5 2. Ke3 1-0', "illegal or unreadable move 'Ke3' (ply 3"),
            ('1. e4 {+0.20/10 e5 1-0', "unreadable '{+0.20/10'"),
            ('1. e4 0-1', "the result tag 1-0 and the moves' end 0-1 differ"),
            ('1. e4 (1. d4 1-0', "a '(' without its ')'"),
            ('1. e4', None),  # the tag's result stands
        ]
        tagged = [
            ('[Variant "Chess960"]', "variant Chess960 (only standard chess"),
            ('[FEN "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1"]', "Chess960's"),
            ('[FEN "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"]', None),  # counters may be left out
            ('[FEN "8/8/8/8/8/8/8/8 w - - 0 1"]', "does not have one king a side"),
            ('[SetUp "1"]', "SetUp 1 without a FEN tag"),
        ]
        games = [(f'[White "B{i}"]\n[Black "C"]\n[Result "1-0"]\n\n{moves}', why) for i, (moves, why) in enumerate(bad)]
        games += [(f'[White "T{i}"]\n[Black "C"]\n[Result "1-0"]\n{tag}\n\n1. Nf3 {{+0.20/10 0.1s}} 1-0', why)
                  for i, (tag, why) in enumerate(tagged)]
        with tempfile.TemporaryDirectory() as d:
            pgn, out = os.path.join(d, "bad.pgn"), os.path.join(d, "bad.bin")
            with open(pgn, "w") as f:
                f.write("\n\n".join(g for g, _ in games) + "\n\n" + good)
            r = convert(out, pgn)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stderr.splitlines()
            want = [(n + 1, g, why) for n, (g, why) in enumerate(games) if why]
            self.assertEqual(len(lines), len(want), r.stderr)
            for line, (number, text, why) in zip(lines, want):
                white = re.search(r'White "(\w+)"', text).group(1)
                self.assertTrue(line.startswith(f"{pgn} game {number} ({white} - C): "), line)
                self.assertIn(why, line)
                self.assertTrue(line.endswith("; skipped"), line)
            used = len(games) - len(want) + 1
            self.assertIn(f"{len(games) + 1} games read: {used} used, 0 unfinished, {len(want)} unreadable;", r.stdout)
            self.assertEqual(os.path.getsize(out), 32 * 2)  # Nf3 from the FEN without counters, and d4
            # Nothing to convert: exit status 1, no file left behind.
            os.remove(out)
            with open(pgn, "w") as f:
                f.write(games[0][0] + "\n\n" + '[Result "*"]\n\n1. e4 {+0.20/10 0.1s} *\n')
            r = convert(out, pgn, os.path.join(d, "missing.pgn"))
            self.assertEqual(r.returncode, 1)
            self.assertNotIn("Traceback", r.stderr)
            self.assertIn("cannot read", r.stderr)
            self.assertFalse(os.path.exists(out))
            # A file that is not whole records is not written to.
            with open(out, "wb") as f:
                f.write(b"\0" * 33)
            r = convert(out, os.path.join(DATA, "pgn", "games.pgn"))
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("not a file of whole 32-byte records", r.stderr)
            self.assertEqual(os.path.getsize(out), 33)

    def test_the_rules_are_the_engines(self):
        # Every position of the perft suite: the engine's legal moves are the
        # converter's, and each one played gives the engine's position and check.
        with open(os.path.join(DATA, "perft", "suite.epd")) as f:
            fens = [line.split(";")[0].strip() for line in f if line.strip()]
        lines = out_lines(sum((["position fen " + fen, "perft 1", "isready"] for fen in fens), []))
        listed, moves = [], []
        for line in lines:
            if re.match(r"^[a-h][1-8][a-h][1-8][nbrq]?: ", line):
                moves.append(line.split(":")[0])
            elif line == "readyok":
                listed.append(moves)
                moves = []
        self.assertEqual(len(listed), len(fens))
        commands, played = [], []
        for fen, legal in zip(fens, listed):
            pos, why = tool.parse_fen(fen)
            self.assertIsNone(why)
            self.assertEqual(sorted(legal), sorted(uci(m) for m in tool.legal_moves(pos)), fen)
            for text in legal:
                after = tool.play(pos, tool.parse_move(pos, text))
                commands += [f"position fen {fen} moves {text}", "d"]
                played.append((tool.fen_of(after), tool.in_check(after)))
        lines = out_lines(commands)
        got = [line[5:] for line in lines if line.startswith("Fen: ")]
        checks = [bool(line[9:].strip()) for line in lines if line.startswith("Checkers:")]
        self.assertEqual(len(got), len(played))
        for engine_fen, check, (fen, in_check) in zip(got, checks, played):
            # The en passant square: the engine shows it only when a capture is legal.
            e, m = engine_fen.split(), fen.split()
            self.assertEqual((e[:3] + e[4:], check), (m[:3] + m[4:], in_check), engine_fen)
            self.assertIn(e[3], ("-", m[3]), engine_fen)


def uci(move):
    name = lambda s: "abcdefgh"[s & 7] + str((s >> 3) + 1)  # noqa: E731
    return name(move[0]) + name(move[1]) + ("nbrq"[move[2] - 2] if move[2] else "")


if __name__ == "__main__":
    unittest.main()
