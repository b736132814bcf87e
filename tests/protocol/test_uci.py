"""The command loop: identification, options, position set-up, display and bad input."""
import os
import unittest

from engine import run, out_lines, board_lines, field

START_BOARD = """ +---+---+---+---+---+---+---+---+
 | r | n | b | q | k | b | n | r |
 +---+---+---+---+---+---+---+---+
 | p | p | p | p | p | p | p | p |
 +---+---+---+---+---+---+---+---+
 |   |   |   |   |   |   |   |   |
 +---+---+---+---+---+---+---+---+
 |   |   |   |   |   |   |   |   |
 +---+---+---+---+---+---+---+---+
 |   |   |   |   |   |   |   |   |
 +---+---+---+---+---+---+---+---+
 |   |   |   |   |   |   |   |   |
 +---+---+---+---+---+---+---+---+
 | P | P | P | P | P | P | P | P |
 +---+---+---+---+---+---+---+---+
 | R | N | B | Q | K | B | N | R |
 +---+---+---+---+---+---+---+---+

Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1
Key: B4D30CD15A43432D
Checkers: """.splitlines()

OPTIONS = [
    "option name Debug Log File type string default <empty>",
    "option name Contempt type spin default 0 min -100 max 100",
    "option name Threads type spin default 1 min 1 max 128",
    "option name Hash type spin default 16 min 1 max 1048576",
    "option name Clear Hash type button",
    "option name Ponder type check default false",
    "option name MultiPV type spin default 1 min 1 max 500",
    "option name Skill Level type spin default 20 min 0 max 20",
    "option name UCI_LimitStrength type check default false",
    "option name UCI_Elo type spin default 3070 min 980 max 3070",
    "option name Move Overhead type spin default 30 min 0 max 5000",
    "option name Minimum Thinking Time type spin default 20 min 0 max 5000",
    "option name Slow Mover type spin default 89 min 10 max 1000",
    "option name nodestime type spin default 0 min 0 max 10000",
    "option name UCI_Chess960 type check default false",
    "option name UCI_ShowWDL type check default false",
    "option name KolvanPath type string default <empty>",
    "option name KolvanProbeDepth type spin default 1 min 1 max 100",
    "option name Kolvan50MoveRule type check default true",
    "option name KolvanProbeLimit type spin default 6 min 0 max 6",
    "option name Evaluation type combo default Classical var Classical var Network",
    "option name EvalFile type string default <embedded>",
]
OPTIONAL = ["option name LargePages type check default true", "option name NUMA type string default all"]


def uci_options(lines):
    return [l for l in lines if l.startswith("option name ")]


class Identification(unittest.TestCase):
    def test_uci_reply(self):
        lines = out_lines(["uci", "quit"])
        self.assertRegex(lines[0], r"^Oskel \d{6} 64 POPCNT NUMA by the Oskel developers$")
        i = lines.index(next(l for l in lines if l.startswith("id name")))
        self.assertRegex(lines[i], r"^id name Oskel \d{6} 64 POPCNT NUMA$")
        self.assertEqual(lines[i + 1], "id author the Oskel developers")
        self.assertEqual(lines[i + 2], "")
        opts = uci_options(lines)
        self.assertEqual([o for o in opts if o not in OPTIONAL], OPTIONS)
        # Hidden rows never show; the machine-dependent ones come last, in order.
        self.assertNotIn("Repetition Fix", "\n".join(lines))
        self.assertEqual(opts[len(OPTIONS):], [o for o in OPTIONAL if o in opts])
        self.assertEqual(lines[-1], "uciok")

    def test_isready(self):
        self.assertEqual(out_lines(["isready"])[-1], "readyok")


class Options(unittest.TestCase):
    def test_check_conversions(self):
        cases = [("TRUE", "false"), ("yes", "false"), ("true", "true")]
        for value, shown in cases:
            lines = out_lines([f"setoption name Ponder value {value}", "uci"])
            self.assertIn(f"option name Ponder type check default {shown}", lines, value)

    def test_names_ignore_case_and_errors_go_to_stderr(self):
        rc, out, err = run(["setoption name hash value 64", "setoption name Hash value 0",
                            "setoption name Threads value 129", "setoption name Repetition Fix value true",
                            "setoption name Nonsense value 3", "setoption", "setoption name KolvanPath",
                            "setoption name Contempt value -100", "isready"])
        self.assertEqual(rc, 0)
        self.assertEqual(err.splitlines(), ["No such option: Repetition Fix", "No such option: Nonsense",
                                            "No such option: "])
        self.assertEqual(out.splitlines()[-1], "readyok")

    def test_hash_is_a_power_of_two_and_says_so(self):
        for asked, used in ((3, 2), (100, 64), (64, None), (1, None)):
            lines = out_lines(["setoption name Hash value %d" % asked, "isready"])
            said = [l for l in lines if l.startswith("info string Hash:")]
            expected = [] if used is None else [
                "info string Hash: %d MB used of the %d MB requested (the table size is a power of two)." %
                (used, asked)]
            self.assertEqual(said, expected, asked)
            self.assertEqual(lines[-1], "readyok")

    def test_numa_values(self):
        rc, out, err = run(["uci", "setoption name NUMA value ON", "setoption name NUMA value off"])
        if "option name NUMA" in out:
            self.assertIn("info string Invalid argument.", out)
            self.assertIn("info string NUMA disabled.", out)
        else:
            self.assertEqual(err.splitlines(), ["No such option: NUMA"] * 2)


class PositionAndDisplay(unittest.TestCase):
    def test_start_display(self):
        rc, out, _ = run(["d"])
        self.assertEqual(board_lines(out), START_BOARD)

    def test_move_list_stops_at_first_bad_move(self):
        rc, out, _ = run(["position startpos moves e2e4 e7e5 xyz g1f3", "d"])
        self.assertEqual(field(out, "Fen"), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2")

    def test_upper_case_promotion_and_checkers(self):
        rc, out, _ = run(["position fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8Q", "d"])
        self.assertEqual(field(out, "Fen"), "4Q3/8/8/8/8/8/k7/4K3 b - - 0 1")
        rc, out, _ = run(["position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves h1h8", "d"])
        self.assertEqual(field(out, "Checkers").strip(), "h8")

    def test_long_game_rolls_the_stack(self):
        # 250 moves: knights out and back, with a pawn move every 40 moves.
        moves, pawns = [], iter(["a2a3", "h7h6", "a3a4", "h6h5", "b2b3", "g7g6"])
        cycle = ["g1f3", "g8f6", "f3g1", "f6g8"]
        while len(moves) < 250:
            if len(moves) % 40 == 0 and len(moves):
                moves += [next(pawns), next(pawns)]
            else:
                moves += cycle
        moves = moves[:250]
        rc, out, _ = run(["position startpos moves " + " ".join(moves), "d"])
        fen = field(out, "Fen")
        self.assertTrue(fen.endswith(" 126"), fen)
        rc, out2, _ = run([f"position fen {fen}", "d"])
        self.assertEqual(field(out, "Key"), field(out2, "Key"))
        self.assertEqual(field(out2, "Fen"), fen)

    def test_chess960_castling_field(self):
        fen = "rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1"
        rc, out, _ = run(["setoption name UCI_Chess960 value true", f"position fen {fen}", "d"])
        self.assertEqual(field(out, "Fen"), fen)

    def test_invalid_fens_leave_the_position(self):
        bad = [
            "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   # 9 files
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",            # 7 ranks
            "rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",     # no black king
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w - - 0 1",      # two white kings
            "4k3/8/8/8/8/8/8/4K2R b - - 0 1 extra",                       # fine: control below
            "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                            # side not to move in check
            "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                             # pawn on the last rank
            "4k3/8/8/8/8/8/8/p3K3 w - - 0 1",                             # pawn on the first rank
            "4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1",                      # nine pawns
            "4k3/8/8/8/8/8/8/4K3 x - - 0 1",                              # bad side to move
            "QQQQQQQQ/QQQQQQQQ/4k3/8/8/8/8/Q3K3 w - - 0 1",               # 18 white pieces
            "",
            "8/8/8/8/8/8/8/8 w - - 0 1",
            "4k3/8/8/8/8/8/8/4K3 w - - 0 1 " + "x" * 200,                 # too long
        ]
        for fen in bad:
            rc, out, _ = run([f"position fen {fen}", "d"])
            self.assertEqual(rc, 0)
            if "extra" in fen:
                self.assertEqual(field(out, "Fen"), "4k3/8/8/8/8/8/8/4K2R b - - 0 1")
                continue
            self.assertIn("info string Invalid FEN", out, fen)
            self.assertEqual(field(out, "Key"), "B4D30CD15A43432D", fen)

    def test_castling_and_en_passant_sanitised(self):
        cases = [
            # Castling letters without king or rook on the back rank are dropped.
            ("4k3/8/8/8/8/8/4K3/R6R w KQkq - 0 1", "4k3/8/8/8/8/8/4K3/R6R w - - 0 1"),
            ("4k3/8/8/8/8/8/8/1R2K3 w Q - 0 1", "4k3/8/8/8/8/8/8/1R2K3 w Q - 0 1"),
            # En passant needs a capturing pawn and the pawn that just moved.
            ("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
             "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"),
            ("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2"),
            ("4k3/8/8/3pP3/8/8/8/4K3 w - d3 0 2", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2"),
            ("4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 2", "4k3/8/3n4/3pP3/8/8/8/4K3 w - - 0 2"),
            # Missing counters count as 0 and 1.
            ("4k3/8/8/8/8/8/8/4K3 w - -", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"),
        ]
        for fen, shown in cases:
            rc, out, _ = run([f"position fen {fen}", "d"])
            self.assertEqual(field(out, "Fen"), shown, fen)

    def test_neither_fen_nor_startpos_is_ignored(self):
        rc, out, _ = run(["position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1", "position foo", "d"])
        self.assertEqual(field(out, "Fen"), "4k3/8/8/8/8/8/8/4K3 w - - 0 1")


class BadInput(unittest.TestCase):
    def test_unknown_commands(self):
        lines = out_lines(["foo bar  baz", "", "   ", "\t\r", "Quit", "x" * 5000 + " " + "y" * 5000])
        self.assertIn("Unknown command: foo bar  baz", lines)
        self.assertIn("Unknown command: Quit ", lines)
        # Blank lines say nothing; a long echo is cut.
        unknown = [l for l in lines if l.startswith("Unknown command:")]
        self.assertEqual(len(unknown), 3, unknown)
        self.assertEqual(unknown[2], "Unknown command: " + "x" * 80 + " " + "y" * 80)

    def test_any_line_leaves_the_engine_answering(self):
        junk = b"x" * 1_000_000 + b"\n" + bytes(range(1, 256)) + b"\n\x00\x00\n" + \
            b"position fen " + b"/" * 5000 + b"\ngo depth" + b"\nsetoption name value value\n" + \
            b"position startpos moves " + b"e2e4 " * 3000 + b"\nperft\n"
        # The bare "go" runs, and the refused "perft" does not stop it.
        rc, out, _ = run(stdin_bytes=junk + b"stop\nisready\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines()[-1], "readyok")

    def test_end_of_input_is_quit(self):
        rc, out, _ = run(["isready"])
        self.assertEqual(rc, 0)


class LineEnds(unittest.TestCase):
    TB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "tb")

    def test_crlf_lines_read_as_plain_ones(self):
        # Windows interfaces end their lines in CRLF; the CR belongs to no word.
        cmds = ["uci", "setoption name KolvanPath value " + self.TB, "setoption name UCI_Chess960 value true",
                "position startpos moves e2e4 e7e5", "isready", "d", "go depth 3", "quit"]
        rc, out, err = run(stdin_bytes=b"".join(c.encode() + b"\r\n" for c in cmds))
        self.assertEqual(rc, 0)
        lines = out.splitlines()
        self.assertNotIn("Unknown command", out)
        self.assertEqual(err, "")
        self.assertIn("uciok", lines)
        self.assertIn("readyok", lines)
        self.assertRegex(out, r"info string Found [1-9]\d* tablebases\.")
        self.assertEqual(field(out, "Fen"), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w HAha - 0 2")
        self.assertTrue(lines[-1].startswith("bestmove "))


class CommandLine(unittest.TestCase):
    def test_arguments_run_one_command(self):
        rc, out, _ = run(args=["d"], stdin_bytes=b"uci\n")
        self.assertEqual(rc, 0)
        self.assertEqual(board_lines(out), START_BOARD)
        self.assertNotIn("uciok", out)

    def test_arguments_with_blanks_run_one_command_each(self):
        # As testing frameworks call it: each quoted argument runs in turn,
        # and nothing after quit.
        rc, out, _ = run(args=["position startpos moves e2e4", "d", "quit", "d"])
        self.assertEqual(rc, 0)
        self.assertEqual([l for l in out.splitlines() if l.startswith("Fen: ")],
                         ["Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"])

    def test_open_ended_search_from_arguments_ends(self):
        # No stop can follow the arguments, so such a search ends at once.
        for args in (["go", "infinite"], ["go", "ponder"]):
            rc, out, _ = run(args=args)
            self.assertEqual(rc, 0)
            self.assertEqual(sum(l.startswith("bestmove ") for l in out.splitlines()), 1, args)

    def test_perft_from_arguments(self):
        rc, out, err = run(args=["perft", "3"])
        self.assertEqual(rc, 0)
        self.assertIn("Nodes searched  : 8902", err)
        self.assertEqual(len([l for l in out.splitlines() if l.endswith(tuple("0123456789")) and ": " in l]), 20)


if __name__ == "__main__":
    unittest.main()
