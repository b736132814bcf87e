"""What a careless or hostile client may send: CRLF lines, settings changed
while a search runs, sizes the machine cannot give, commands during timed
searches, out-of-range values, overlong games and odd position files.
Time-outs only turn a hang into a failure; nothing is timed."""
import os
import re
import select
import subprocess
import tempfile
import time
import unittest

from engine import BIN, CMD, HANG, Engine, EngineTest, best, field, run, small_machine

TB_DIR = os.path.join(os.environ.get("OSKEL_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data")), "tb")
# Longer than a hang: a command that waited for such a search would fail.
LONG_SEARCH = "go movetime 600000"


def bench_file(data):
    """Runs a depth-3 bench over a position file holding data; (rc, stderr)."""
    with tempfile.NamedTemporaryFile("wb", suffix=".fen", delete=False) as f:
        f.write(data)
    try:
        rc, _, err = run(["bench 16 1 3 " + f.name])
    finally:
        os.unlink(f.name)
    return rc, err

class Input(unittest.TestCase):
    def test_crlf_lines(self):
        data = (b"uci\r\nisready\r\nsetoption name Ponder value true\r\nposition startpos moves e2e4\r\n"
                b"d\r\nuci\r\n")
        rc, out, _ = run(stdin_bytes=data)
        lines = out.splitlines()
        self.assertEqual(rc, 0)
        self.assertEqual(lines.count("uciok"), 2)
        self.assertIn("readyok", lines)
        self.assertIn("option name Ponder type check default true", lines)
        self.assertEqual(field(out, "Fen"), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")

    def test_client_text_is_echoed_inside_one_line(self):
        # Control characters and bytes that are not UTF-8 become '?'; UTF-8 stays.
        rc, out, err = run(stdin_bytes=b"foo\x1b[2J bar\rreadyok\xff\n"
                           b"setoption name Skill Level value \x07x\xc3\xa9\rbestmove a1a1\n"
                           b"setoption name No\x1bSuch value 1\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines()[1:], [
            "Unknown command: foo?[2J bar?readyok?",
            "info string Invalid value for Skill Level: ?x\u00e9?bestmove a1a1 (a whole number from 0 to 20)"])
        self.assertEqual(err, "No such option: No?Such\n")

    def test_fens_the_state_cannot_hold(self):
        cases = [
            # (FEN, the Fen line shown afterwards or None when it is refused)
            ("k7/8/8/5QQQ/5QQQ/4Q1QQ/4QQ1Q/2K1QQQ1 w - - 0 1", None),
            ("4k3/8/8/8/8/8/8/4K3 w - - -5 1", None),
            ("4k3/8/8/8/8/8/8/4K3 w - - 3 -1", None),
            ("4k3/8/8/8/8/8/8/4K3 w - - 256 1", "4k3/8/8/8/8/8/8/4K3 w - - 255 1"),
            ("4k3/8/8/8/8/8/8/4K3 b - - 0 65537", "4k3/8/8/8/8/8/8/4K3 b - - 0 32768"),
        ]
        for fen, shown in cases:
            rc, out, err = run(["position fen 8/8/8/8/8/8/8/K6k w - - 0 1", "position fen " + fen, "d"])
            # The whole run in the message: a lost display has been seen under wine.
            self.assertEqual(rc, 0, (fen, out, err))
            if shown is None:
                self.assertIn("info string Invalid FEN: ", out, fen)
                self.assertEqual(field(out, "Fen"), "8/8/8/8/8/8/8/K6k w - - 0 1", (fen, out, err))
            else:
                self.assertEqual(field(out, "Fen"), shown, (fen, out, err))

    def test_long_reversible_game_shows_the_true_halfmove_count(self):
        cycle = ["g1f3", "g8f6", "f3g1", "f6g8"]
        for plies, counter in ((200, 200), (240, 240), (300, 255)):
            moves = (cycle * 100)[:plies]
            rc, out, err = run(["position startpos moves " + " ".join(moves), "d"])
            self.assertEqual(rc, 0, (out, err))
            fen = field(out, "Fen")
            self.assertIsNotNone(fen, (out, err))
            self.assertTrue(fen.endswith(" %d %d" % (counter, plies // 2 + 1)), fen)

    def test_bench_position_files_that_never_end_or_have_huge_lines(self):
        rc, _, err = run(["bench 16 1 1 /dev/zero", "bench 16 1 1 /nonexistent"])
        self.assertEqual(rc, 0)
        self.assertIn("Unable to open file /dev/zero", err)
        self.assertIn("Unable to open file /nonexistent", err)
        rc, err = bench_file(("x" * 100000 + "\n" + "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\n").encode())
        self.assertEqual(rc, 0)
        self.assertIn("Position: 2/2", err)
        self.assertNotIn("Position: 3/", err)
        self.assertNotIn("Nodes searched  : 0\n", err)
        # A NUL byte ends a line's text, not the line: the next one is still read.
        rc, err = bench_file(b"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\0junk\n8/8/8/3k4/8/8/2R5/4K3 w - - 0 1\n")
        self.assertEqual(rc, 0)
        self.assertIn("Position: 2/2", err)
        self.assertNotIn("Skipping", err)
        # A refused line is shown inside one line of its own.
        rc, err = bench_file(b"8/8\x1b[2J\rPosition: 9/9\xff\n")
        self.assertEqual(rc, 0)
        self.assertRegex(err, r"\nSkipping invalid FEN \([^)\n]*\): 8/8\?\[2J\?Position: 9/9\?\n")


class DuringSearch(EngineTest):
    # Hash 1048576 below is beyond this machine, and half of it is no more
    # than the 16 MB table in use: the table in use stays.
    engine_env = small_machine(16)

    def test_tablebase_path_toggled_during_search(self):
        e = self.e
        e.send("setoption name KolvanPath value " + TB_DIR,
               "position fen 8/8/4k3/3n4/8/8/4P3/4K2R w - - 0 1", "go infinite")
        e.until(lambda l: l.startswith("info depth 2 "))
        for _ in range(150):
            e.send("setoption name KolvanPath value /nonexistent", "setoption name KolvanPath value " + TB_DIR)
        e.send("setoption name KolvanPath value /nonexistent", "stop")
        move, _ = best(e.bestmove())
        self.assertIn(move, e.legal_moves("position fen 8/8/4k3/3n4/8/8/4P3/4K2R w - - 0 1"))
        # After isready the tables in use are those of the last path set.
        self.ready()
        e.send("position fen 8/8/8/8/8/8/1P6/K6k w - - 0 1", "d", "isready")
        self.assertFalse(any(l.startswith("Tablebases WDL") for l in e.until(lambda l: l == "readyok")))
        e.send("setoption name KolvanPath value " + TB_DIR, "d", "isready")
        self.assertIn("Tablebases WDL:    2 (1)", e.until(lambda l: l == "readyok"))

    def test_hash_beyond_the_machine_keeps_a_working_table(self):
        e = self.e
        self.ready()
        e.send("setoption name Hash value 1048576")
        lines = self.ready()
        self.assertIn("info string Unable to allocate 1048576MB for the transposition table; keeping 16MB.",
                      lines)
        e.send("position startpos", "go depth 6")
        move, _ = best(e.bestmove())
        self.assertIn(move, e.legal_moves("position startpos"))

    def test_settings_apply_once_a_search_has_ended_by_itself(self):
        e = self.e
        self.ready()
        e.send("position startpos", "go depth 2")
        e.bestmove()
        # The search is over but nothing has waited for it yet.
        e.send("setoption name Hash value 1048576")
        self.assertTrue(any(l.startswith("info string Unable to allocate") for l in self.ready()))

    def test_bench_leaves_the_options_in_force(self):
        e = self.e
        e.send("setoption name Hash value 1048576")
        self.ready()
        e.send("bench 16 1 1")
        # bench used 16 MB; the next isready goes back to the option's size.
        self.assertTrue(any(l.startswith("info string Unable to allocate 1048576MB") for l in self.ready()))

    def test_commands_during_a_timed_search_stop_it(self):
        for cmd, bestmoves in (("go depth 1", 2), ("ucinewgame", 1), ("setoption name Clear Hash", 1),
                               ("bench 16 1 1 current", 2), ("perft 1", 1)):
            e = self.e
            e.send("position startpos", LONG_SEARCH)
            e.until(lambda l: l.startswith("info depth 1 "))
            e.send(cmd, "isready")
            lines = e.until(lambda l: l == "readyok")
            seen = sum(l.startswith("bestmove ") for l in lines)
            if cmd.startswith("go ") and seen == 1:
                e.bestmove()  # isready does not wait for the new search
                seen += 1
            self.assertEqual(seen, bestmoves, cmd)

    @unittest.skipIf(os.environ.get("OSKEL_RUNNER"), "wine's pipes cannot be looked into (PeekNamedPipe)")
    def test_quit_during_a_benchmark_ends_it(self):
        # A quit that comes while the benchmark runs stops it; the lines sent
        # before it are still answered, in order.
        e = Engine(keep_stderr=True)
        try:
            e.send("bench 16 1 16")
            e.until(lambda l: l.startswith("info depth 10 "))
            e.send("isready", "quit")
            e.until(lambda l: l == "readyok")
            rc, err = e.quit_with_stderr()
        finally:
            e.close()
        self.assertEqual(rc, 0)
        self.assertRegex(err, r"Benchmark stopped by quit after \d+ of 37 positions")
        self.assertNotIn("Nodes searched", err)

    @unittest.skipIf(os.environ.get("OSKEL_RUNNER"), "wine's pipes cannot be looked into (PeekNamedPipe)")
    def test_quit_during_a_perft_ends_it(self):
        # A perft 7 from the start takes seconds: a quit after its first move's
        # line ends it there, without a line for the move being counted nor a total.
        for cmd in ("perft 7", "bench 16 1 7 current perft"):
            e = Engine(keep_stderr=True)
            try:
                e.send("position startpos", cmd)
                e.until(lambda l: l.startswith("a2a3: "))
                e.send("isready", "quit")
                lines = e.until(lambda l: l == "readyok")
                rc, err = e.quit_with_stderr()
            finally:
                e.close()
            self.assertEqual(rc, 0, cmd)
            self.assertIn("a2a3: 106743106", e.seen, cmd)
            counted = [l for l in e.seen if re.fullmatch(r"[a-h][1-8][a-h][1-8]: \d+", l)]
            self.assertLess(len(counted), 20, cmd)
            self.assertIn("Perft stopped by quit after 0 of 1 positions.", err, cmd)
            self.assertNotIn("Nodes searched", err, cmd)

    @unittest.skipIf(os.environ.get("OSKEL_RUNNER"), "closes the pipe under the engine")
    def test_a_closed_output_ends_a_perft(self):
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(CMD, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
            try:
                proc.stdin.write(b"position startpos\nperft 7\n")
                proc.stdin.flush()
                seen = b""
                deadline = time.monotonic() + HANG
                while b"a2a3: " not in seen and time.monotonic() < deadline:
                    if select.select([proc.stdout], [], [], 1)[0]:
                        seen += os.read(proc.stdout.fileno(), 65536)
                self.assertIn(b"a2a3: ", seen)
                proc.stdout.close()
                self.assertEqual(proc.wait(timeout=HANG), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdin.close()
            err.seek(0)
            self.assertIn("Perft stopped by the closed output after 0 of 1 positions.",
                          err.read().decode(errors="replace"))

    def test_a_mate_bench_ends_on_positions_without_a_mate(self):
        # Few bench positions hold a mate in 1; each of the others ends at its depth bound.
        rc, _, err = run(["bench 16 1 1 default mate"])
        self.assertEqual(rc, 0)
        self.assertIn("Position: 37/37", err)
        self.assertIn("Nodes searched", err)
        rc, out, err = run(["position fen r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", "bench 16 1 3 current mate"])
        self.assertEqual(rc, 0)
        self.assertIn("score mate 3 ", out)
        self.assertIn("Nodes searched", err)

    def test_quit_sent_with_a_benchmark_waits_for_it(self):
        rc, _, err = run(["bench 16 1 4", "quit"])
        self.assertEqual(rc, 0)
        self.assertIn("Position: 37/37", err)
        self.assertIn("Nodes searched", err)

    def test_go_values_out_of_range(self):
        e = self.e
        mate_in_one = "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"
        for go in ("go mate 2147483647", "go depth -1", "go depth 3 movestogo 0", "go depth 3 movestogo -5",
                   "go nodes 99999999999999999999 depth 3", "go wtime -100 btime -100"):
            e.send(mate_in_one, go)
            lines = e.bestmove()
            self.assertEqual(best(lines)[0], "a1a8", go)
            self.assertTrue(any(l.startswith("info depth 1 ") for l in lines), go)

    def test_malformed_numbers_are_refused_in_one_line(self):
        # go still answers (a GUI waits for its bestmove), without the value;
        # perft and bench do nothing.
        e = self.e
        for cmd, said in (("go depth 0", "go depth: 0"), ("go depth -1", "go depth: -1"),
                          ("go depth abc", "go depth: abc"), ("go nodes 0", "go nodes: 0"),
                          ("go movetime 5x", "go movetime: 5x"), ("go mate 0", "go mate: 0"),
                          ("go wtime 1e4 btime 1000", "go wtime: 1e4"),
                          ("perft 0", "perft depth: 0"), ("perft -1", "perft depth: -1"),
                          ("perft abc", "perft depth: abc"), ("perft 91", "perft depth: 91"),
                          ("perft", "perft depth: <empty>"), ("bench 0", "bench hash: 0"),
                          ("bench 16 0", "bench threads: 0"), ("bench 16 1 0", "bench limit: 0"),
                          ("bench 16 1 -5 current nodes", "bench limit: -5"),
                          ("bench 16 1 x current", "bench limit: x"),
                          ("bench 16 1 91 current perft", "bench limit: 91")):
            e.send("position startpos", cmd, "isready")
            lines = e.until(lambda l: l == "readyok")
            if cmd.startswith("go "):
                lines += e.bestmove()
                self.assertIn(best(lines)[0], e.legal_moves("position startpos"), cmd)
            else:
                self.assertFalse([l for l in lines if re.match(r"[a-h][1-8][a-h][1-8]: ", l)], cmd)
            said_lines = [l for l in lines if l.startswith("info string Invalid value for ")]
            self.assertEqual(len(said_lines), 1, (cmd, lines))
            self.assertTrue(said_lines[0].startswith("info string Invalid value for " + said + " ("),
                            (cmd, said_lines))


class OptionValues(EngineTest):
    def test_malformed_numbers_keep_the_value_with_one_line(self):
        # Read as 0 they would drop the engine to level 0, which stops at depth 1.
        e = self.e
        for text in ("abc", "", "0x10", "1e1", "5abc", "21", "99999999999999999999"):
            e.send("setoption name Skill Level value " + text, "position startpos", "go depth 4")
            lines = e.bestmove()
            said = [l for l in lines if l.startswith("info string Invalid value for ")]
            self.assertEqual(len(said), 1, (text, said))
            self.assertTrue(said[0].startswith("info string Invalid value for Skill Level: "), said)
            self.assertTrue(any(l.startswith("info depth 4 ") for l in lines), text)
        e.send("setoption name Skill Level", "setoption name Skill Level value  20 ", "isready")
        said = [l for l in e.until(lambda l: l == "readyok") if l.startswith("info string Invalid")]
        self.assertEqual(said, ["info string Invalid value for Skill Level: <empty> (a whole number from 0 to 20)"])

    def test_blanks_around_a_path_are_no_part_of_it(self):
        e = self.e
        e.send("setoption name KolvanPath value  " + TB_DIR + " \t", "isready")
        lines = e.until(lambda l: l == "readyok")
        self.assertTrue(any(re.fullmatch(r"info string Found [1-9]\d* tablebases\.", l) for l in lines), lines)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def sanitized():
    """Whether the engine is a sanitizer build (they reserve terabytes of address space)."""
    try:
        with open(BIN, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return b"__asan_init" in data or b"__tsan_init" in data


@unittest.skipIf(os.environ.get("OSKEL_RUNNER") or not hasattr(os, "fork"),
                 "limits the engine's address space, which only a Unix process can be given")
class ThreadsBeyondTheMachine(unittest.TestCase):
    @unittest.skipIf(sanitized(), "a sanitizer build cannot start under an address-space limit: skipped")
    def test_threads_the_system_refuses_are_left_out(self):
        # 1 GB of address space holds the engine and some threads, not 64.
        import resource
        limit = 1 << 30
        e = Engine(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        try:
            e.send("setoption name Threads value 64", "isready")
            said = [l for l in e.until(lambda l: l == "readyok") if l.startswith("info string Only ")]
            self.assertEqual(len(said), 1, said)
            m = re.fullmatch(r"info string Only (\d+) of the 64 search threads asked for could be created "
                             r"\(the system refused more\); searching with \1\.", said[0])
            self.assertTrue(m, said)
            self.assertTrue(1 <= int(m.group(1)) < 64, said)
            # The engine goes on with them; the count is not tried again at every isready.
            e.send("position startpos", "go depth 8")
            self.assertIn(best(e.bestmove())[0], e.legal_moves("position startpos"))
            e.send("isready")
            self.assertFalse(any(l.startswith("info string ") for l in e.until(lambda l: l == "readyok")))
            self.assertEqual(e.quit(), 0)
        finally:
            e.close()


class SmallMachine(EngineTest):
    engine_env = small_machine(256)

    def test_largest_hash_takes_half_the_available_memory(self):
        # Before the first isready and after it alike: one line says what
        # the table took, within half of what the machine has.
        e = self.e
        for setup, old_mb in (([], 0), (["setoption name Hash value 16", "isready"], 16)):
            e.send(*setup)
            if setup:
                e.until(lambda l: l == "readyok")
            e.send("setoption name Hash value 1048576")
            said = [l for l in self.ready() if l.startswith("info string ") and "large pages" not in l]
            self.assertEqual(len(said), 1, said)
            m = re.fullmatch(r"info string Unable to allocate 1048576MB for the transposition table; "
                             r"using (\d+)MB \(the machine has (\d+)MB available\)\.", said[0])
            self.assertTrue(m, said)
            used, available = int(m.group(1)), int(m.group(2))
            self.assertLessEqual(available, 256 + old_mb)
            self.assertLessEqual(used * 2, available)
            self.assertEqual(used & (used - 1), 0)
            e.send("position startpos", "go depth 6")
            self.assertIn(best(e.bestmove())[0], e.legal_moves("position startpos"))


class TableResize(EngineTest):
    @unittest.skipUnless(os.path.isdir("/proc/self") and not os.environ.get("OSKEL_RUNNER"),
                         "reads the engine's resident size from /proc")
    def test_a_new_table_is_in_memory_before_readyok(self):
        # fastchess sends Hash, ucinewgame, isready and then starts the clock:
        # the table's pages must be in before readyok, not met by the search.
        e = self.e
        e.send("setoption name Hash value 256", "ucinewgame")
        self.ready()
        self.assertGreater(resident_kib(e.proc.pid), 256 * 1024)
        e.send("position startpos", "go depth 4")
        self.assertIn(best(e.bestmove())[0], e.legal_moves("position startpos"))

    @unittest.skipUnless(os.path.isdir("/proc/self") and not os.environ.get("OSKEL_RUNNER"),
                         "reads the engine's resident size from /proc")
    def test_a_new_hash_is_prepared_when_it_is_set(self):
        # Before the next command is read, not at the next go: "d" applies nothing.
        e = self.e
        e.send("setoption name Hash value 256", "d")
        e.until(lambda l: l.startswith("Checkers:"))
        self.assertGreater(resident_kib(e.proc.pid), 256 * 1024)

    def test_a_table_prepared_before_go_is_no_part_of_its_clock(self):
        # ChessX sends Hash just before go, with no isready; a Hash set during
        # a search is prepared at the next go. The search's own time (its
        # info lines) leaves the table's allocation and clearing out, which
        # the time from go to bestmove still holds: clearing 2 GB takes far
        # longer than the search.
        e = self.e
        for before in ([], ["setoption name Hash value 16", "position startpos", "go infinite"]):
            if before:
                e.send(*before)
                e.until(lambda l: l.startswith("info depth 2 "))
                e.send("setoption name Hash value 2048", "stop")
                e.bestmove()
            start = time.monotonic()
            e.send(*([] if before else ["setoption name Hash value 2048"]), "position startpos",
                   "go movetime 1")
            lines = e.bestmove()
            wall_ms = (time.monotonic() - start) * 1000
            searched_ms = max(int(l.split()[l.split().index("time") + 1]) for l in lines
                              if l.startswith("info ") and " time " in l)
            self.assertLess(searched_ms, wall_ms - searched_ms, (before, searched_ms, wall_ms))
            self.assertIn(best(lines)[0], e.legal_moves("position startpos"))


if __name__ == "__main__":
    unittest.main()
