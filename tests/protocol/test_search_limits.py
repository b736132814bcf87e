"""Searches at the edge of their limits: clocks of a few milliseconds, a clock
beside other limits, limits reached while infinite or pondering, a stop
right after go, MultiPV lines cut by a stop. Time-outs only turn a hang into
a failure; nothing is timed."""
import re
import time
import unittest

from engine import Engine, EngineTest, best

QUEEN_HANGS = "position fen 4k3/8/8/8/3q4/8/8/3QK3 w - - 0 1"  # d1d4 takes the queen
KPK = "position fen 8/8/8/4k3/8/8/4P3/4K3 w - - 0 1"


def info_field(line, name):
    words = line.split()
    return words[words.index(name) + 1]


class SearchLimits(EngineTest):
    def test_tiny_clocks_answer_a_legal_searched_move(self):
        positions = ["position startpos", "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5",
                     "position fen 8/8/8/4k3/8/8/4P3/4K3 b - - 0 1", QUEEN_HANGS]
        clocks = ["go wtime 0 btime 0", "go wtime 1 btime 1", "go wtime 5 btime 5",
                  "go wtime 5 btime 5 winc 2 binc 2", "go wtime 3 btime 3 movestogo 1",
                  "go wtime 50 btime 50"]
        settings = [[], ["setoption name Move Overhead value 0",
                         "setoption name Minimum Thinking Time value 5000"],
                    ["setoption name Move Overhead value 5000"], ["setoption name Ponder value true"]]
        for s in settings:
            # Options are set before the first search of an engine, never after one.
            self.assertEqual(self.e.quit(), 0)
            self.e = e = Engine()
            e.send(*s)
            for p in positions:
                legal = e.legal_moves(p)
                for c in clocks:
                    e.send(p, c)
                    lines = e.bestmove()
                    move, _ = best(lines)
                    self.assertIn(move, legal, (s, p, c))
                    if p == QUEEN_HANGS:
                        self.assertEqual(move, "d1d4", (s, c))

    def test_node_clock_is_not_overrun(self):
        # In node-based time the clock counts nodes, so the budget shows in the
        # node count. No nodes on the clock (a game budget of 0) and a minimum
        # thinking time of 5000 "ms": the search must stop after depth 1, not
        # search the minimum's worth of nodes.
        e = self.e
        e.send("setoption name nodestime value 1", "setoption name Minimum Thinking Time value 5000",
               "setoption name Move Overhead value 0")
        for p in ("position startpos", "position startpos moves d2d4 d7d5 c2c4"):
            legal = e.legal_moves(p)
            e.send("ucinewgame", p, "go wtime 0 btime 0")
            lines = e.bestmove()
            self.assertIn(best(lines)[0], legal)
            nodes = [int(info_field(l, "nodes")) for l in lines if " nodes " in l]
            self.assertTrue(nodes, lines)
            self.assertLess(max(nodes), 1000, lines[-3:])

    def test_infinite_and_ponder_searches_wait_whatever_their_limit(self):
        # An infinite or ponder search that reaches its limit answers only
        # after stop or ponderhit; after ponderhit the limits hold again.
        mate = "position fen 7k/8/6K1/8/8/8/8/R7 w - - 0 1"  # a1a8 mates
        start = "position startpos"

        def shown(name, least):
            return lambda l: " pv " in l and int(info_field(l, name)) >= least

        def mate_found(l):
            return " mate 1 " in l

        cases = [
            (mate, "go infinite mate 1", mate_found, "stop"),
            (start, "go infinite nodes 1000", shown("nodes", 1000), "stop"),
            (start, "go infinite movetime 100", shown("time", 100), "stop"),
            (start, "go infinite depth 2", shown("depth", 2), "stop"),
            (mate, "go ponder mate 1", mate_found, "ponderhit"),
            (mate, "go ponder mate 1", mate_found, "stop"),
            (start, "go ponder nodes 1000", shown("nodes", 1000), "ponderhit"),
            (start, "go ponder movetime 100", shown("time", 100), "ponderhit"),
            (start, "go ponder depth 2", shown("depth", 2), "ponderhit"),
        ]
        e = self.e
        for position, go, reached, release in cases:
            e.send(position, go)
            e.until(reached)
            # Room for a wrong bestmove to come before the isready marker.
            time.sleep(0.2)
            e.send("isready")
            lines = e.until(lambda l: l == "readyok")
            self.assertFalse([l for l in lines if l.startswith("bestmove")], go)
            e.send(release)
            move, _ = best(e.bestmove())
            if position == mate:
                self.assertEqual(move, "a1a8", (go, release))

    def test_a_clock_beside_other_limits_still_runs(self):
        # Polyglot turns xboard's "sd" into a depth beside the clock. Limits
        # that take far longer than the second on the clock must not keep the
        # answer back (the hang limit is all that is timed here).
        e = self.e
        legal = e.legal_moves("position startpos")
        for limit in ("depth 100", "nodes 100000000000", "mate 40", "movetime 1000000"):
            e.send("position startpos", "go wtime 1000 btime 1000 movestogo 40 " + limit)
            self.assertIn(best(e.bestmove())[0], legal, limit)

    def test_stop_right_after_go_answers_the_depth_one_move(self):
        e = self.e
        for go in ("go infinite", "go ponder", "go depth 30", "go movetime 100000",
                   "go wtime 100000 btime 100000"):
            for _ in range(10):
                e.send(QUEEN_HANGS, go, "stop")
                lines = e.bestmove()
                self.assertEqual(best(lines)[0], "d1d4", (go, lines[-3:]))
                self.assertEqual(sum(l.startswith("bestmove") for l in lines), 1)
        # Still responsive: go/stop cycles each answer once.
        for _ in range(50):
            e.send("position startpos", "go infinite", "stop")
            self.assertRegex(best(e.bestmove())[0], r"^[a-h][1-8][a-h][1-8]$")
        # With several lines asked for, every one of them gets its depth 1 score.
        self.assertEqual(self.e.quit(), 0)
        self.e = e = Engine()
        e.send("setoption name MultiPV value 3", QUEEN_HANGS, "go infinite", "stop")
        lines = e.bestmove()
        self.assertEqual(best(lines)[0], "d1d4")
        for k in (1, 2, 3):
            got = [l for l in lines if " multipv %d " % k in l]
            self.assertTrue(got, (k, lines))
            self.assertNotIn("score mate", got[-1])

    def test_multipv_lines_cut_by_a_stop_keep_their_last_score(self):
        # White wins or draws here and no one is mated: a "mate 0" or any mated
        # score, or a line above the depth reached, misreports a line.
        e = self.e
        e.send("setoption name MultiPV value 3")
        for p, go in [(KPK, "go nodes %d" % n) for n in (40000, 120000, 160000, 300000)] + \
                     [("position startpos", "go nodes 120000"), (KPK, "go movetime 500")]:
            e.send("ucinewgame", p, go)
            lines = e.bestmove()
            infos = [l for l in lines if l.startswith("info depth") and " multipv " in l]
            self.assertTrue(infos, (p, go))
            top = 0
            for l in infos:
                self.assertIsNone(re.search(r"score mate (0|-)", l), (go, l))
                depth = int(info_field(l, "depth"))
                if info_field(l, "multipv") == "1":
                    top = depth
                else:
                    self.assertIn(depth, (top, top - 1), (go, l))
            last = infos[-3:]
            self.assertEqual([info_field(l, "multipv") for l in last], ["1", "2", "3"], (go, last))

    def test_a_new_game_searches_as_a_new_engine_does(self):
        # A game after ucinewgame must repeat, search for search, what a new
        # engine does with it: node counts, scores and lines, both evaluations.
        game = [("position startpos", "go nodes 20000"),
                ("position startpos moves e2e4 e7e5 g1f3", "go nodes 30000"),
                ("position startpos moves d2d4", "go depth 8")]

        def play(e):
            e.send("ucinewgame")
            shown = []
            for position, go in game:
                e.send(position, go)
                # hashfull, currmove and a failed window's bound are shown only
                # once a search has run a while, which a loaded machine reaches sooner.
                shown += [re.sub(r" (time|nps|hashfull) \d+", "", l) for l in e.bestmove()
                          if l.startswith(("info depth", "bestmove"))
                          and not re.search(r" (currmove|upperbound|lowerbound)( |$)", l)]
            return shown

        for evaluation in ("Classical", "Network"):
            self.assertEqual(self.e.quit(), 0)
            self.e = e = Engine()
            e.send("setoption name Evaluation value " + evaluation)
            first, again = play(e), play(e)
            self.assertEqual(e.quit(), 0)
            self.e = e = Engine()
            e.send("setoption name Evaluation value " + evaluation)
            self.assertEqual(first, play(e), evaluation)
            self.assertEqual(again, first, evaluation)


if __name__ == "__main__":
    unittest.main()
