"""The "eval" command: term table and the final value line."""
import re
import unittest

from engine import out_lines, field, run

LAST = re.compile(r"^Evaluation: (cp|mate) -?\d+ \(white's view\)$")


def last_value(fen):
    lines = out_lines(["position fen " + fen, "eval", "quit"])
    evals = [l for l in lines if l.startswith("Evaluation: ") and l.endswith("(white's view)")]
    return lines, evals[-1]


def flip(fen):
    board, side, castling, ep, *rest = fen.split()
    board = "/".join(reversed(board.split("/"))).swapcase()
    side = "b" if side == "w" else "w"
    castling = "-" if castling == "-" else "".join(sorted(castling.swapcase(), key=lambda c: (c.islower(), "KQkq".find(c))))
    ep = "-" if ep == "-" else ep[0] + str(9 - int(ep[1]))
    return " ".join([board, side, castling, ep] + rest)


class EvalCommand(unittest.TestCase):
    def test_last_line_and_tempo(self):
        # Symmetric positions are worth the tempo (20, 8 centipawns) to the side to move.
        cases = [
            ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "cp 8"),
            ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", "cp -8"),
            ("8/8/4k3/8/8/3K4/8/8 w - - 0 1", "cp 8"),
            ("8/8/4k3/8/8/3K4/8/8 b - - 0 1", "cp -8"),
        ]
        for fen, score in cases:
            with self.subTest(fen=fen):
                lines, last = last_value(fen)
                self.assertEqual(lines[-1], "Evaluation: %s (white's view)" % score)
                self.assertRegex(lines[-1], LAST)

    def test_flipped_twin_has_the_opposite_white_view(self):
        fens = [
            "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
            "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
            "8/8/4k3/8/8/3K4/8/R7 b - - 0 1",
        ]
        for fen in fens:
            with self.subTest(fen=fen):
                _, a = last_value(fen)
                _, b = last_value(flip(fen))
                va = int(a.split()[2])
                vb = int(b.split()[2])
                self.assertEqual(va, -vb)

    def test_eval_leaves_the_position_and_repeats_itself(self):
        setup = "position startpos moves e2e4 c7c5 g1f3"
        once = out_lines([setup, "eval", "quit"])
        twice = out_lines([setup, "eval", "eval", "d", "quit"])
        # Fresh tables each time: the second report equals the first.
        self.assertEqual(twice[:2 * len(once) - 1], once + once[1:])
        self.assertEqual(field("\n".join(twice), "Fen"),
                         "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2")

    def test_in_check_still_ends_with_the_value(self):
        lines, _ = last_value("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3")
        self.assertRegex(lines[-1], LAST)
        self.assertTrue(any("check" in l for l in lines))


if __name__ == "__main__":
    unittest.main()
