"""Tablebases through the real binary under hostile input: long reversible
games ending in a covered position, and the messages of missing tables.
Run with OSKEL_BIN set to a sanitizer build to see reads outside the state
stack. Time-outs only turn a hang into a failure; nothing is timed."""
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from engine import CMD

DATA = os.environ.get("OSKEL_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
TB = os.path.join(DATA, "tb")
HANG = 60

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


class Engine:
    """The engine on pipes; standard error goes to a file read after quit."""

    def __init__(self):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(CMD, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, *cmds):
        for c in cmds:
            self.proc.stdin.write(c + "\n")
        self.proc.stdin.flush()

    def until(self, prefix):
        got = []
        deadline = time.monotonic() + HANG
        while True:
            line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            if line is None:
                raise AssertionError("engine ended; last lines: %r" % got[-5:])
            got.append(line)
            if line.startswith(prefix):
                return got

    def quit(self):
        """Ends the engine; returns its exit code and standard error."""
        try:
            self.send("quit")
        except BrokenPipeError:
            pass
        rc = self.proc.wait(timeout=HANG)
        self.err.seek(0)
        return rc, self.err.read().decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.err):
            try:
                f.close()
            except OSError:
                pass


class LongGames(unittest.TestCase):
    def test_long_reversible_games_ending_in_the_tables(self):
        games = [("4k3/8/8/8/8/8/8/K7 w - - 0 1", king_tours(n)) for n in (200, 220, 251, 299, 420)]
        games.append(("4k3/8/8/8/8/8/8/4K3 w - - 0 1", " ".join(["e1e2", "e8e7", "e2e1", "e7e8"] * 55)))
        e = Engine()
        self.addCleanup(e.close)
        e.send("setoption name KolvanPath value " + TB)
        for fen, moves in games:
            e.send("position fen %s moves %s" % (fen, moves), "go depth 1")
            best = e.until("bestmove")[-1].split()
            self.assertTrue(len(best) >= 2 and best[1] != "(none)", best)
            e.send("isready")
            e.until("readyok")
        rc, err = e.quit()
        self.assertEqual(rc, 0, err[-2000:])
        self.assertNotIn("AddressSanitizer", err)


class Messages(unittest.TestCase):
    def test_each_missing_table_is_reported_on_a_line_of_its_own(self):
        d = tempfile.mkdtemp(prefix="oskel_tb_")
        try:
            for name in ("KRvK", "KQvK"):
                for ext in (".rtbw", ".rtbz"):
                    shutil.copy(os.path.join(TB, name + ext), d)
            e = Engine()
            self.addCleanup(e.close)
            e.send("setoption name KolvanPath value " + d, "isready")
            e.until("readyok")
            for name in ("KRvK", "KQvK"):
                os.remove(os.path.join(d, name + ".rtbw"))
            for fen in ("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1", "8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1"):
                e.send("position fen " + fen, "go depth 2")
                e.until("bestmove")
            rc, err = e.quit()
            self.assertEqual(rc, 0)
            self.assertEqual(err.splitlines(), ["Could not find KRvK.rtbw", "Could not find KQvK.rtbw"])
            self.assertTrue(err.endswith("\n"), repr(err))
        finally:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
