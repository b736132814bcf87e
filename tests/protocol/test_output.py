"""Standard output: every line whole, whatever the command loop prints while a
search prints too, and a client that stops reading ends the session cleanly."""
import os
import re
import subprocess
import time
import unittest

from engine import CMD, HANG, Engine, EngineTest

BAD_FENS = ["position fen 8/8/8 w - - 0 1", "position fen " + "p" * 200]
REPLIES = ["uci", "d", "eval"] + BAD_FENS
# The lines a search prints.
SEARCH_LINES = [re.compile(p) for p in (
    r"^info depth \d+ seldepth \d+ multipv \d+ score (cp|mate) -?\d+( lowerbound| upperbound)? "
    r"nodes \d+ nps \d+ (hashfull \d+ )?tbhits \d+ time \d+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+$",
    r"^info depth \d+ currmove [a-h][1-8][a-h][1-8][nbrq]? currmovenumber \d+$",
    r"^bestmove [a-h][1-8][a-h][1-8][nbrq]?( ponder [a-h][1-8][a-h][1-8][nbrq]?)?$",
    r"^readyok$",
)]


def reply_lines(position):
    """Every line that uci, d, eval and the bad FENs print with no search running."""
    e = Engine()
    e.send(position, *REPLIES)
    e.send("isready")
    lines = e.until(lambda l: l == "readyok")
    assert e.quit() == 0
    return set(lines)


class WholeLines(EngineTest):
    def test_replies_printed_during_a_search_never_cut_into_its_lines(self):
        # The first milliseconds of a search print the most (depths 1 to 8,
        # twenty lines each): the replies are sent right after each go.
        known = reply_lines("position startpos")
        e = self.e
        rounds, repeat = 100, 5
        e.send("setoption name MultiPV value 500")
        for _ in range(rounds):
            e.send("go infinite", *(REPLIES * repeat), "stop")
        e.send("go depth 1")
        bestmoves = 0
        while bestmoves < rounds + 1:
            if e.until(lambda l: True)[0].startswith("bestmove"):
                bestmoves += 1
        self.ready()
        bad = [l for l in e.seen if l not in known and not any(p.match(l) for p in SEARCH_LINES)]
        self.assertEqual(bad[:5], [])
        # Each reply is there in full, as many times as it was asked for.
        asked = rounds * repeat
        self.assertEqual(e.seen.count("uciok"), asked)
        self.assertEqual(sum(l.startswith("Fen: ") for l in e.seen), asked)
        self.assertEqual(sum(l.startswith("Evaluation: ") for l in e.seen), 2 * asked)
        self.assertEqual(sum(l.startswith("info string Invalid FEN") for l in e.seen), 2 * asked)


class ClosedOutput(unittest.TestCase):
    def test_a_client_that_stops_reading_ends_the_session(self):
        # The reading end of the engine's output is closed, once the engine
        # is ready, while its input stays open. A reply that cannot be written
        # ends the session as quit does; so does a line the search could not
        # write, at the next command.
        for commands in (["isready"], ["go infinite", "<pause>", "position startpos"]):
            with self.subTest(commands[0]):
                p = subprocess.Popen(CMD, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
                p.stdin.write(b"isready\n")
                p.stdin.flush()
                for line in iter(p.stdout.readline, b""):
                    if line.strip() == b"readyok":
                        break
                p.stdout.close()
                try:
                    for c in commands:
                        if c == "<pause>":
                            time.sleep(0.5)
                            continue
                        try:
                            p.stdin.write(c.encode() + b"\n")
                            p.stdin.flush()
                        except BrokenPipeError:
                            break  # the engine has gone: its status tells how
                    self.assertEqual(p.wait(timeout=HANG), 0)
                finally:
                    if p.poll() is None:
                        p.kill()
                    p.wait()
                    try:
                        p.stdin.close()
                    except BrokenPipeError:
                        pass


TB_DIR = os.path.join(os.environ.get("OSKEL_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data")), "tb")
SCORE_WDL = re.compile(r" score (cp|mate) -?\d+( lowerbound| upperbound)? wdl (\d+) (\d+) (\d+) nodes ")


def search_lines(*commands):
    e = Engine()
    e.send(*commands)
    lines = e.until(lambda l: l.startswith("bestmove"))
    assert e.quit() == 0
    return lines


class WinDrawLoss(unittest.TestCase):
    def test_off_by_default_and_on_every_scored_line_when_asked(self):
        go = ("position startpos moves e2e4 c7c5", "go depth 9")
        plain = search_lines(*go)
        self.assertFalse([l for l in plain if " wdl " in l])
        self.assertEqual(search_lines("setoption name UCI_ShowWDL value false", *go)[-1], plain[-1])
        shown = search_lines("setoption name UCI_ShowWDL value true", *go)
        self.assertEqual(shown[-1], plain[-1], "the same search, the same move")
        scored = [l for l in shown if " score " in l]
        self.assertTrue(scored)
        for line in scored:
            m = SCORE_WDL.search(line)
            self.assertTrue(m, line)
            self.assertEqual(sum(int(x) for x in m.groups()[2:]), 1000, line)
        # Without its wdl the line is the line printed without the option.
        strip = lambda l: re.sub(r" (nps|time) \d+", "", l)  # noqa: E731
        self.assertEqual([strip(re.sub(r" wdl \d+ \d+ \d+", "", l)) for l in scored],
                         [strip(l) for l in plain if " score " in l])

    def test_mates_and_tablebase_results_are_certain(self):
        cases = [
            ("mate in one", [], "position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "1000 0 0"),
            ("mated", [], "position fen 6k1/5ppp/8/8/8/8/5PPP/r5K1 w - - 0 1", "0 0 1000"),
            ("stalemate", [], "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "0 1000 0"),
            ("a tablebase win", ["setoption name KolvanPath value " + TB_DIR],
             "position fen 8/8/8/4k3/8/8/8/R3K3 w - - 0 1", "1000 0 0"),
            ("a tablebase draw", ["setoption name KolvanPath value " + TB_DIR],
             "position fen 8/8/4k3/8/2b5/8/2B5/4K3 w - - 0 1", "0 1000 0"),
        ]
        for name, setup, position, want in cases:
            with self.subTest(name):
                lines = search_lines("setoption name UCI_ShowWDL value true", *setup, position, "go depth 6")
                last = [l for l in lines if " score " in l][-1]
                self.assertIn(" wdl %s" % want, last)


if __name__ == "__main__":
    unittest.main()
