"""genfens: opening positions for data-generation workloads, one
"info string genfens <FEN>" line each."""
import os
import re
import tempfile
import unittest

from engine import CMD, Engine, LineProcess, board_lines, field, run

DATA = os.environ.get("OSKEL_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
BOOK = os.path.join(DATA, "genfens_book.epd")
PREFIX = "info string genfens "


def genfens(command, before=()):
    """The FENs that a command-line genfens prints, and its other info lines."""
    rc, out, _ = run(args=list(before) + [command, "quit"])
    assert rc == 0, rc
    lines = out.splitlines()
    fens = [l[len(PREFIX):] for l in lines if l.startswith(PREFIX)]
    others = [l for l in lines if l.startswith("info") and not l.startswith(PREFIX)]
    return fens, others


class Positions(unittest.TestCase):
    def test_distinct_legal_positions_not_over(self):
        fens, _ = genfens("genfens 40 seed 11 book None")
        self.assertEqual(len(fens), 40)
        self.assertEqual(len(set(" ".join(f.split(" ")[:4]) for f in fens)), 40)
        e = Engine()
        try:
            for fen in fens:
                # 8 or 9 random plies from the start position.
                self.assertRegex(fen, r" (w [^ ]+ [^ ]+ \d+ 5|b [^ ]+ [^ ]+ \d+ 5)$")
                moves = e.legal_moves("position fen " + fen)
                self.assertTrue(moves, fen)
                e.send("d", "isready")
                out = "\n".join(e.until(lambda l: l == "readyok"))
                self.assertNotIn("Invalid FEN", out)
                self.assertEqual(field(out, "Fen"), fen)
                self.assertEqual(board_lines(out)[-1], "Checkers: ", fen)
            self.assertEqual(e.quit(), 0)
        finally:
            e.close()

    def test_same_seed_same_lines_other_seed_other_lines(self):
        first, _ = genfens("genfens 12 seed 5 book None")
        self.assertEqual(len(first), 12)
        # The options of the session do not change them, nor does standard input.
        again, _ = genfens("genfens 12 seed 5 book None",
                           before=["setoption name Threads value 3", "setoption name Hash value 64"])
        self.assertEqual(again, first)
        rc, out, _ = run(["genfens 12 seed 5 book None", "quit"])
        self.assertEqual([l[len(PREFIX):] for l in out.splitlines() if l.startswith(PREFIX)], first)
        # Every bit of the seed counts, the highest too.
        for seed in (6, 5 + (1 << 63), (1 << 64) - 1):
            other, _ = genfens("genfens 12 seed %d book None" % seed)
            self.assertEqual(len(other), 12, seed)
            self.assertFalse(set(other) & set(first), seed)

    def test_book_lines_are_the_starts(self):
        fens, _ = genfens("genfens 40 seed 1 book %s and words after it" % BOOK)
        self.assertEqual(len(fens), 40)
        self.assertEqual(len(set(fens)), 40)
        self.assertEqual(fens, genfens("genfens 40 seed 1 book %s" % BOOK)[0])
        # The book's positions have no queens, and its lines that are no
        # position (one of them the start position cut short, another one
        # with queens but the side not to move in check) are never used.
        for fen in fens:
            self.assertNotRegex(fen.split(" ")[0], "[qQ]", fen)
        # Side to move and move number: the book's counters (0 1 for an EPD
        # line) after 8 or 9 plies.
        starts = {("w", 1), ("w", 4), ("b", 6), ("w", 1), ("w", 3), ("b", 2)}
        expected = set()
        for side, move in starts:
            after8 = (side, move + 4)
            after9 = ("b" if side == "w" else "w", move + 4 + (side == "b"))
            expected |= {after8, after9}
        seen = {(f.split(" ")[1], int(f.split(" ")[5])) for f in fens}
        self.assertLessEqual(seen, expected)
        # The line of the long comment is read.
        self.assertIn(("b", 6), seen)
        # Without a book the positions have queens.
        self.assertTrue(any(re.search("[qQ]", f.split(" ")[0]) for f in genfens("genfens 40 seed 1 book None")[0]))

    def test_book_of_lost_or_finished_positions_gives_up(self):
        with tempfile.TemporaryDirectory() as tmp:
            book = os.path.join(tmp, "lost.epd")
            with open(book, "w") as f:
                f.write("4k3/8/8/8/8/8/QQQ5/RR2K3 w - - 0 1\n"  # far too lopsided
                        "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1\n")  # stalemate
            fens, others = genfens("genfens 3 seed 1 book " + book)
        self.assertEqual(fens, [])
        self.assertEqual([l for l in others if l.startswith("info string genfens:")],
                         ["info string genfens: gave up after 0 positions: 1000 openings in a row "
                          "were over, lopsided or made before"])


class Refusals(unittest.TestCase):
    def test_bad_arguments_get_one_line_and_no_position(self):
        with tempfile.TemporaryDirectory() as tmp:
            garbage = os.path.join(tmp, "garbage.epd")
            with open(garbage, "w") as f:
                f.write("no position\n\n8/8/8 w - -\n")
            cases = [
                ("genfens", "expected N"),
                ("genfens 0 seed 1 book None", "not '0'"),
                ("genfens -5 seed 1 book None", "not '-5'"),
                ("genfens abc seed 1 book None", "not 'abc'"),
                ("genfens 10000001 seed 1 book None", "not '10000001'"),
                ("genfens 10 book None", "expected the word seed"),
                ("genfens 10 seed", "expected the seed"),
                ("genfens 10 seed abc book None", "not 'abc'"),
                ("genfens 10 seed -1 book None", "not '-1'"),
                ("genfens 10 seed 18446744073709551616 book None", "not '18446744073709551616'"),
                ("genfens 10 seed 1", "expected the word book"),
                ("genfens 10 seed 1 book", "expected the book"),
                ("genfens 10 seed 1 book " + os.path.join(tmp, "missing.epd"), "cannot open the book"),
                ("genfens 10 seed 1 book " + tmp, "(not a regular file)"),
                ("genfens 10 seed 1 book " + garbage, "no position in the book"),
            ]
            for command, says in cases:
                # Between two readyok lines (the first isready sets up the table).
                rc, out, _ = run(["isready", command, "isready"])
                lines = out.splitlines()
                self.assertEqual(rc, 0, command)
                self.assertEqual(lines.count("readyok"), 2, command)
                reply = lines[lines.index("readyok") + 1:-1]
                self.assertEqual(len(reply), 1, (command, reply))
                self.assertTrue(reply[0].startswith("info string genfens: "), (command, reply))
                self.assertIn(says, reply[0], command)


class Flushing(unittest.TestCase):
    # Far more positions than a test waits for: the first line must come
    # while the engine is still making them.
    MANY = "genfens 10000000 seed 3 book None"

    def test_first_line_comes_before_the_end(self):
        p = LineProcess(CMD + [self.MANY, "quit"])
        try:
            first = p.until(lambda l: l.startswith(PREFIX))[-1]
            self.assertIsNone(p.proc.poll())
            self.assertEqual(first, PREFIX + genfens("genfens 1 seed 3 book None")[0][0])
        finally:
            p.close()

    def test_quit_ends_it(self):
        e = Engine()
        try:
            e.send(self.MANY)
            e.until(lambda l: l.startswith(PREFIX))
            self.assertEqual(e.quit(), 0)
        finally:
            e.close()


if __name__ == "__main__":
    unittest.main()
