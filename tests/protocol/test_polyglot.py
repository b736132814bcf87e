"""A real client: Debian's polyglot adapter drives the engine through whole
games in xboard protocol, as an xboard GUI would. Every engine move must be
legal and the adapter must never report an error. Time-outs only turn a hang
into a failure; nothing is timed."""
import os
import random
import re
import shutil
import subprocess
import unittest

from engine import BIN, Engine, LineProcess

POLYGLOT = shutil.which("polyglot") or ("/usr/games/polyglot" if os.path.exists("/usr/games/polyglot") else None)
RESULT = re.compile(r"^(1-0|0-1|1/2-1/2) \{")
TROUBLE = re.compile(r"error|illegal|unknown|warning", re.IGNORECASE)


class Adapter(LineProcess):
    """polyglot with the engine behind it."""

    def __init__(self, *extra):
        super().__init__([POLYGLOT, "-noini", "-ec", BIN, *extra], stderr=subprocess.STDOUT)


@unittest.skipUnless(POLYGLOT, "polyglot is not installed (apt-get install --no-install-recommends polyglot); skipping the adapter games")
class XboardThroughPolyglot(unittest.TestCase):
    def setUp(self):
        self.referee = Engine()  # lists the legal moves of each position

    def tearDown(self):
        self.referee.quit()

    def play(self, seed, level, max_plies=60, clock_cs=None, extra=()):
        rng = random.Random(seed)
        a = Adapter()
        moves, result = [], None
        try:
            a.send("xboard", "protover 2")
            a.until(lambda l: l == "feature done=1")
            a.send("new", level, *extra, "post", "hard")
            while len(moves) < max_plies and not result:
                legal = self.referee.legal_moves("position startpos moves " + " ".join(moves))
                mine = rng.choice(legal)
                moves.append(mine)
                if clock_cs:
                    # As a GUI does before each move: both clocks in centiseconds.
                    a.send("time %d" % clock_cs, "otim %d" % clock_cs)
                a.send("usermove " + mine)
                line = a.until(lambda l: l.startswith("move ") or RESULT.match(l))[-1]
                if RESULT.match(line):
                    result = line
                    break
                reply = line.split()[1]
                legal = self.referee.legal_moves("position startpos moves " + " ".join(moves))
                self.assertIn(reply, legal, "engine move after %s" % " ".join(moves))
                moves.append(reply)
                # The adapter announces a result the engine's move brought about.
                a.send("ping %d" % len(moves))
                line = a.until(lambda l: l == "pong %d" % len(moves) or RESULT.match(l))[-1]
                if RESULT.match(line):
                    result = line
        finally:
            a.finish("quit")
        troubles = [l for l in a.seen if TROUBLE.search(l) and not l.startswith("feature ")]
        self.assertEqual(troubles, [])
        return moves, result

    def test_games_at_fixed_depth_and_on_a_clock(self):
        for seed, level, clock in ((1, "sd 3", None), (2, "level 40 5 0", 200), (3, "level 0 0:03 1", 50)):
            moves, result = self.play(seed, level, clock_cs=clock)
            self.assertGreater(len(moves), 10, (seed, level))

    def test_depth_limit_on_a_clock_keeps_to_the_clock(self):
        # "sd" beside a clock: the adapter sends the depth with the clock, and a
        # depth far beyond reach must not hold the move back.
        moves, result = self.play(4, "level 40 0:05 0", max_plies=12, clock_cs=100, extra=("sd 99",))
        self.assertEqual(len(moves), 12)

    def test_game_to_its_end(self):
        # Random moves against the engine end in mate well within the limit.
        moves, result = self.play(7, "sd 4", max_plies=300)
        self.assertIsNotNone(result, " ".join(moves))


if __name__ == "__main__":
    unittest.main()
