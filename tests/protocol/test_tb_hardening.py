"""Tablebases through the real binary under hostile input: long reversible
games ending in a covered position, and the messages of missing tables.
Run with OSKEL_BIN set to a sanitizer build to see reads outside the state
stack. Time-outs only turn a hang into a failure; nothing is timed."""
import os
import shutil
import tempfile
import unittest

from engine import Engine

DATA = os.environ.get("OSKEL_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
TB = os.path.join(DATA, "tb")

# Closed king tours of 25 and 5 squares: the game's positions recur only every
# 50 plies, so no repetition in the last 99 plies ends a backward walk early.
WHITE_TOUR = "a1 b1 c1 d1 e1 f1 g1 h1 g2 f2 e2 d2 c2 b2 a3 a4 b4 c3 d3 e3 e4 d4 c4 b3 a2".split()
BLACK_TOUR = "e8 d8 d7 e7 f8".split()


def king_tours(plies):
    moves = []
    for t in range(plies):
        i = t // 2
        tour = WHITE_TOUR if t % 2 == 0 else BLACK_TOUR
        moves.append(tour[i % len(tour)] + tour[(i + 1) % len(tour)])
    return " ".join(moves)


class LongGames(unittest.TestCase):
    def test_long_reversible_games_ending_in_the_tables(self):
        games = [("4k3/8/8/8/8/8/8/K7 w - - 0 1", king_tours(n)) for n in (200, 220, 251, 299, 420)]
        games.append(("4k3/8/8/8/8/8/8/4K3 w - - 0 1", " ".join(["e1e2", "e8e7", "e2e1", "e7e8"] * 55)))
        e = Engine(keep_stderr=True)
        self.addCleanup(e.close)
        e.send("setoption name KolvanPath value " + TB)
        for fen, moves in games:
            e.send("position fen %s moves %s" % (fen, moves), "go depth 1")
            best = e.until(lambda l: l.startswith("bestmove"))[-1].split()
            self.assertTrue(len(best) >= 2 and best[1] != "(none)", best)
            e.send("isready")
            e.until(lambda l: l.startswith("readyok"))
        rc, err = e.quit_with_stderr()
        self.assertEqual(rc, 0, err[-2000:])
        self.assertNotIn("AddressSanitizer", err)


class Messages(unittest.TestCase):
    def test_each_missing_table_is_reported_on_a_line_of_its_own(self):
        d = tempfile.mkdtemp(prefix="oskel_tb_")
        try:
            for name in ("KRvK", "KQvK"):
                for ext in (".rtbw", ".rtbz"):
                    shutil.copy(os.path.join(TB, name + ext), d)
            e = Engine(keep_stderr=True)
            self.addCleanup(e.close)
            e.send("setoption name KolvanPath value " + d, "isready")
            e.until(lambda l: l.startswith("readyok"))
            for name in ("KRvK", "KQvK"):
                os.remove(os.path.join(d, name + ".rtbw"))
            for fen in ("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1", "8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1"):
                e.send("position fen " + fen, "go depth 2")
                e.until(lambda l: l.startswith("bestmove"))
            rc, err = e.quit_with_stderr()
            self.assertEqual(rc, 0)
            self.assertEqual(err.splitlines(), ["Could not find KRvK.rtbw", "Could not find KQvK.rtbw"])
            self.assertTrue(err.endswith("\n"), repr(err))
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_a_pipe_named_as_a_table_is_not_opened(self):
        # A pipe without a writer would hold its open for ever: it counts as no table,
        # also when it takes a found table's place before the table is first used.
        d = tempfile.mkdtemp(prefix="oskel_tb_")
        try:
            for ext in (".rtbw", ".rtbz"):
                shutil.copy(os.path.join(TB, "KQvK" + ext), d)
                os.mkfifo(os.path.join(d, "KRvK" + ext))
            e = Engine(keep_stderr=True)
            self.addCleanup(e.close)
            e.send("setoption name KolvanPath value " + d, "isready")
            self.assertIn("info string Found 1 tablebases.", e.until(lambda l: l.startswith("readyok")))
            os.remove(os.path.join(d, "KQvK.rtbw"))
            os.mkfifo(os.path.join(d, "KQvK.rtbw"))
            for fen in ("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1", "8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1"):
                e.send("position fen " + fen, "go depth 2")
                e.until(lambda l: l.startswith("bestmove"))
            rc, err = e.quit_with_stderr()
            self.assertEqual(rc, 0)
            self.assertEqual(err.splitlines(), ["Could not find KQvK.rtbw"])
        finally:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
