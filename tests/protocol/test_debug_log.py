"""The "Debug Log File" option: both directions of the conversation, whole
lines from every thread, appending, closing, and a file that cannot be opened."""
import os
import re
import tempfile
import unittest

from engine import EngineTest, best

LINE = re.compile(r"^(>> |<< )")
INFO = re.compile(r"^<< info depth \d+ seldepth \d+ multipv \d+ score (cp|mate) -?\d+( lowerbound| upperbound)? "
                  r"nodes \d+ nps \d+ (hashfull \d+ )?tbhits \d+ time \d+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+$")


class DebugLog(EngineTest):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "oskel.log")
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.dir.cleanup()

    def log(self):
        with open(self.path) as f:
            return f.read().splitlines()

    def test_both_directions_whole_lines_from_every_thread(self):
        e = self.e
        with open(self.path, "w") as f:
            f.write("earlier session\n")
        e.send("setoption name Debug Log File value " + self.path, "setoption name Threads value 4", "uci")
        e.until(lambda l: l == "uciok")
        self.ready()
        e.send("position startpos moves e2e4", "go depth 10")
        lines = e.bestmove()
        self.ready()
        e.send("setoption name Debug Log File")  # <empty>: closes it
        self.ready()
        log = self.log()
        self.assertEqual(log[0], "earlier session")  # appended, not overwritten
        body = log[1:]
        for l in body:
            self.assertRegex(l, LINE)
        self.assertIn(">> uci", body)
        self.assertIn("<< uciok", body)
        self.assertIn(">> go depth 10", body)
        self.assertIn("<< " + lines[-1], body)
        infos = [l for l in body if l.startswith("<< info depth")]
        self.assertGreaterEqual(len(infos), 10)
        for l in infos:
            self.assertRegex(l, INFO)
        # Every line the engine wrote is there, in order; nothing after the close.
        written = [l[3:] for l in body if l.startswith("<< ")]
        self.assertEqual(written[-1], "readyok")
        start = e.seen.index(written[0])
        self.assertEqual(e.seen[start:start + len(written)], written)
        self.assertEqual(body[-1], ">> setoption name Debug Log File")

    def test_file_that_cannot_be_opened(self):
        e = self.e
        e.send("setoption name Debug Log File value " + self.path)
        self.ready()
        e.send("setoption name Debug Log File value " + os.path.join(self.dir.name, "no", "such", "dir.log"))
        lines = self.ready()
        self.assertEqual([l for l in lines if l.startswith("info string")],
                         ["info string Unable to open the debug log file %s." %
                          os.path.join(self.dir.name, "no", "such", "dir.log")])
        # The log in use goes on.
        e.send("position startpos", "go depth 2")
        move, _ = best(e.bestmove())
        self.ready()
        self.assertIn("<< bestmove " + move, " ".join(self.log()) + " ")
        self.assertIn(">> go depth 2", self.log())


if __name__ == "__main__":
    unittest.main()
