"""Search commands over UCI: go, stop, ponderhit, quit, isready while
searching, MultiPV, searchmoves, mates, roots without moves, thread counts and
hash sizes. Time-outs only turn a hang into a failure; nothing is timed."""
import os
import re
import subprocess
import unittest

from engine import BIN, CMD, HANG, Engine, EngineTest, best  # re-exported for the other test files


class SearchCommands(EngineTest):
    def test_every_go_gets_exactly_one_legal_bestmove(self):
        e = self.e
        positions = ["position startpos", "position startpos moves e2e4 c7c5 g1f3",
                     "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10"]
        gos = ["go depth 6", "go nodes 5000", "go movetime 50", "go wtime 300 btime 300 winc 10 binc 10"]
        for p in positions:
            legal = e.legal_moves(p)
            for g in gos:
                e.send(p, g)
                lines = e.bestmove()
                move, ponder = best(lines)
                self.assertIn(move, legal, g)
                self.assertEqual(sum(l.startswith("bestmove") for l in lines), 1)
        # Two searches sent back to back: the second waits for the first.
        e.send("position startpos", "go movetime 100", "go depth 3", "isready")
        lines = e.until(lambda l: l == "readyok")
        lines += e.bestmove() if sum(l.startswith("bestmove") for l in lines) < 2 else []
        self.assertEqual(sum(l.startswith("bestmove") for l in lines), 2)

    def test_stop_ends_infinite_search(self):
        e = self.e
        e.send("position startpos", "go infinite")
        e.until(lambda l: l.startswith("info depth 3 "))
        e.send("stop")
        move, _ = best(e.bestmove())
        self.assertRegex(move, r"^[a-h][1-8][a-h][1-8]$")

    def test_infinite_search_waits_for_stop_even_when_done(self):
        e = self.e
        e.send("position fen 7k/8/6K1/8/8/8/8/1Q6 w - - 0 1", "go infinite")
        e.until(lambda l: " mate 1 " in l)
        e.send("isready")
        lines = e.until(lambda l: l == "readyok")
        self.assertFalse(any(l.startswith("bestmove") for l in lines))
        e.send("stop")
        self.assertEqual(best(e.bestmove())[0], "b1b8")

    def test_ponderhit_turns_ponder_search_into_timed_one(self):
        e = self.e
        e.send("position startpos moves e2e4", "go ponder wtime 2000 btime 2000")
        e.until(lambda l: l.startswith("info depth 2 "))
        e.send("isready")
        lines = e.until(lambda l: l == "readyok")
        self.assertFalse(any(l.startswith("bestmove") for l in lines))
        e.send("ponderhit")
        move, _ = best(e.bestmove())
        self.assertIn(move, e.legal_moves("position startpos moves e2e4"))

    def test_stop_during_ponder(self):
        e = self.e
        e.send("position startpos", "go ponder wtime 100000 btime 100000")
        e.until(lambda l: l.startswith("info depth 2 "))
        e.send("stop")
        e.bestmove()

    def test_long_games_with_growing_move_lists(self):
        # How a GUI drives a whole game: the full move list every move, a
        # short clock, and every reply must be legal in the replayed position.
        # The knight ending cannot be won, so its list grows to 300 moves.
        e = self.e
        total = 0
        for start in ("position startpos", "position fen 4k1n1/8/8/8/8/8/8/4K1N1 w - - 0 1"):
            moves = []
            for ply in range(300):
                position = start + (" moves " + " ".join(moves) if moves else "")
                legal = e.legal_moves(position)
                if not legal:
                    break
                e.send(position, "go wtime 20000 btime 20000 winc 20 binc 20 nodes 2000")
                move, _ = best(e.bestmove())
                self.assertIn(move, legal, "%s, ply %d" % (start, ply))
                moves.append(move)
            total += len(moves)
        self.assertGreater(total, 400)

    def test_quit_during_search_exits_zero(self):
        e = self.e
        e.send("position startpos", "go infinite")
        e.until(lambda l: l.startswith("info depth 2 "))
        self.assertEqual(e.quit(), 0)
        e.bestmove()

    def test_end_of_input_during_search_exits_zero(self):
        e = self.e
        e.send("position startpos", "go infinite")
        e.until(lambda l: l.startswith("info depth 2 "))
        e.proc.stdin.close()
        self.assertEqual(e.proc.wait(timeout=HANG), 0)
        e.until(lambda l: l.startswith("bestmove"))

    def test_isready_during_search_answers_at_once(self):
        e = self.e
        e.send("position startpos", "go infinite")
        e.until(lambda l: l.startswith("info depth 1 "))
        e.send("isready")
        lines = e.until(lambda l: l == "readyok")
        self.assertFalse(any(l.startswith("bestmove") for l in lines))
        e.send("stop")
        e.bestmove()

    def test_isready_after_stop_comes_after_the_stopped_bestmove(self):
        # Scid on a ponder miss: "stop" and "isready" together, then the new
        # position; it takes the first bestmove after readyok as the answer.
        e = self.e
        for go in ("go ponder", "go infinite", "go wtime 60000 btime 60000"):
            for trial in range(12):
                e.send("position startpos moves e2e4", go)
                if trial % 2:
                    e.until(lambda l: l.startswith("info depth 1 "))
                e.send("stop", "isready")
                lines = e.until(lambda l: l == "readyok")
                self.assertEqual(sum(l.startswith("bestmove") for l in lines), 1, (go, trial))
            e.send("position startpos moves e2e4 c7c5", "go depth 1")
            self.assertIn(best(e.bestmove())[0], e.legal_moves("position startpos moves e2e4 c7c5"))

    def test_go_during_infinite_search_stops_it_first(self):
        e = self.e
        e.send("position startpos", "go infinite")
        e.until(lambda l: l.startswith("info depth 2 "))
        e.send("go depth 4")
        e.bestmove()
        lines = e.bestmove()
        self.assertTrue(any(l.startswith("info depth 4 ") for l in lines))

    def test_multipv_three_lines_per_depth(self):
        e = self.e
        e.send("setoption name MultiPV value 3", "position startpos", "go depth 6")
        lines = e.bestmove()
        for d in range(1, 7):
            pvs = [l for l in lines if l.startswith("info depth %d " % d) and " multipv " in l]
            self.assertEqual([int(re.search(r"multipv (\d+)", l).group(1)) for l in pvs], [1, 2, 3], d)
            firsts = {l.split(" pv ")[1].split()[0] for l in pvs}
            self.assertEqual(len(firsts), 3)

    def test_multipv_above_move_count(self):
        e = self.e
        # Two legal moves: Kh1-g1 and Kh1-h2 are the only ones.
        e.send("setoption name MultiPV value 5", "position fen 7k/8/8/8/8/8/r7/7K w - - 0 1", "go depth 3")
        lines = e.bestmove()
        self.assertEqual(sum(1 for l in lines if l.startswith("info depth 3 ")), 1)

    def test_searchmoves_restricts_root(self):
        e = self.e
        e.send("position startpos", "go depth 6 searchmoves a2a3 h2h3")
        lines = e.bestmove()
        self.assertIn(best(lines)[0], ("a2a3", "h2h3"))
        for l in lines:
            if " pv " in l:
                self.assertIn(l.split(" pv ")[1].split()[0], ("a2a3", "h2h3"))

    def test_searchmoves_none_legal_searches_every_move(self):
        e = self.e
        e.send("position startpos", "go depth 4 searchmoves e2e5")
        lines = e.bestmove()
        self.assertIn(best(lines)[0], e.legal_moves("position startpos"))
        self.assertTrue(any(l.startswith("info depth 4 ") for l in lines))

    def test_mate_in_two(self):
        e = self.e
        e.send("position fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 0",
               "go depth 8")
        lines = e.bestmove()
        self.assertEqual(best(lines)[0], "d5f6")
        self.assertIn(" score mate 2 ", [l for l in lines if l.startswith("info depth 8 ")][-1])

    def test_mated_in_two_and_mate_limit(self):
        e = self.e
        # Black to move is mated in two whatever it does.
        e.send("position fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 0 moves d5f6",
               "go depth 8")
        last = [l for l in e.bestmove() if l.startswith("info depth 8 ")][-1]
        self.assertIn(" score mate -1 ", last)
        e.send("position fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 0",
               "go mate 2")
        lines = e.bestmove()
        self.assertEqual(best(lines)[0], "d5f6")
        self.assertIn(" score mate 2 ", [l for l in lines if " score " in l][-1])

    def test_mate_limit_with_several_lines_looks_at_the_best(self):
        # Line 1 mates at once; the other lines never do, and must not keep
        # the search going (a weakened search also searches several lines).
        e = self.e
        position = "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"
        for setup, move in ((["setoption name MultiPV value 2"], "a1a8"),
                            (["setoption name MultiPV value 5"], "a1a8"),
                            (["setoption name MultiPV value 1", "setoption name Skill Level value 10"], None)):
            e.send(*setup)
            e.send(position, "go mate 1")
            lines = e.bestmove()
            if move:
                self.assertIn(" multipv 1 score mate 1 ", [l for l in lines if " multipv 1 " in l][-1])
                self.assertEqual(best(lines)[0], move, setup)
        e.send("setoption name Skill Level value 20")

    def test_checkmate_and_stalemate_at_root(self):
        e = self.e
        e.send("position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go depth 5")
        lines = e.bestmove()
        self.assertEqual(lines[-2:], ["info depth 0 score mate 0", "bestmove (none)"])
        e.send("position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go infinite")
        lines = e.until(lambda l: l.startswith("info depth 0 "))
        self.assertEqual(lines[-1], "info depth 0 score cp 0")
        e.send("isready")
        lines = e.until(lambda l: l == "readyok")
        self.assertFalse(any(l.startswith("bestmove") for l in lines))
        e.send("stop")
        self.assertEqual(e.bestmove()[-1], "bestmove (none)")

    def test_thread_counts(self):
        e = self.e
        for n in (1, 2, 8, 128, 3):
            e.send("setoption name Threads value %d" % n, "isready")
            e.until(lambda l: l == "readyok")
            e.send("position startpos moves d2d4", "go depth 8")
            move, _ = best(e.bestmove())
            self.assertIn(move, e.legal_moves("position startpos moves d2d4"))
        e.send("go infinite")
        e.until(lambda l: l.startswith("info depth 4 "))
        e.send("stop")
        e.bestmove()

    def test_hash_sizes(self):
        e = self.e
        # Under the thread sanitizer every table byte has several bytes of
        # shadow: 4096 MiB there needs about 18 GB, so it takes 1024.
        large = 1024 if "TSAN_OPTIONS" in os.environ else 4096
        for mb in (1, large, 16):
            e.send("setoption name Hash value %d" % mb, "isready")
            e.until(lambda l: l == "readyok")
            e.send("position startpos", "go depth 7")
            e.bestmove()


class CommandLine(unittest.TestCase):
    def test_go_on_command_line(self):
        out = subprocess.run(CMD + ["go", "depth", "4"], stdout=subprocess.PIPE, timeout=HANG,
                             stdin=subprocess.DEVNULL, text=True)
        self.assertEqual(out.returncode, 0)
        self.assertTrue(out.stdout.splitlines()[-1].startswith("bestmove "))

    def test_bench_is_deterministic(self):
        runs = []
        for _ in range(2):
            r = subprocess.run(CMD + ["bench", "16", "1", "6"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=HANG, text=True)
            self.assertEqual(r.returncode, 0)
            runs.append(re.search(r"Nodes searched\s*: (\d+)", r.stderr).group(1))
        self.assertEqual(runs[0], runs[1])
        self.assertGreater(int(runs[0]), 0)


class BenchSignature(unittest.TestCase):
    """The node count of a short single-threaded bench. Any change to the
    search, the move ordering or the evaluation moves it: such a change
    updates NODES and ends its commit message with "Bench: N"."""
    NODES = 241850

    def test_bench_16_1_8(self):
        r = subprocess.run(CMD + ["bench", "16", "1", "8"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=HANG * 5, text=True)
        self.assertEqual(r.returncode, 0)
        nodes = int(re.search(r"Nodes searched\s*: (\d+)", r.stderr).group(1))
        self.assertEqual(nodes, self.NODES)


if __name__ == "__main__":
    unittest.main()
