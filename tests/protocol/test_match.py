"""The match tool's engine drivers against scripted fake engines: the xboard
hand-shake and clock commands, moves in coordinates or SAN, and each way a
game ends (mate, resignation, an illegal move, a false claim, time); whole
matches: options per engine, a series from opening N, node limits, and a
match that cannot measure what it was asked failing with one line."""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap
import unittest

from engine import CMD

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import match  # noqa: E402

# Plays the scripted move for the number of moves it knows; logs what it hears.
# A script entry "sleep:S:TEXT" waits S seconds first; "exit" ends the engine;
# any other entry is sent as it stands after "move " (xboard) or "bestmove "
# (UCI), except the xboard words "resign" and results, which go out bare. The
# UCI engine offers Hash and refuses the value "bad".
FAKE = textwrap.dedent(r'''
    import sys, time
    proto, features, log, script = sys.argv[1], sys.argv[2], open(sys.argv[3], "w"), sys.argv[4].split(",")
    done = False
    ply = 0
    force = False

    def out(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def play():
        global ply
        entry = script[ply] if ply < len(script) else "none"
        if entry.startswith("sleep:"):
            _, secs, entry = entry.split(":", 2)
            time.sleep(float(secs))
        if entry == "exit":
            sys.exit(3)
        ply += 1
        if proto == "uci":
            out("info depth 1 score cp 0")
            out("bestmove " + entry)
        elif entry == "resign" or entry[:1] in "01":
            out(entry)
        else:
            out("1 0 1 1 " + entry)
            out("move " + entry)

    for line in sys.stdin:
        line = line.strip()
        log.write(line + "\n")
        log.flush()
        word = line.split()[0] if line else ""
        if proto == "uci":
            if word == "uci":
                out("option name Hash type spin default 16 min 1 max 1024")
                out("uciok")
            elif word == "setoption" and line.endswith(" value bad"):
                out("info string Invalid value for Hash: bad")
            elif word == "isready":
                out("readyok")
            elif word == "position":
                ply = len(line.split()) - 3 if " moves " in line else 0
            elif word == "go":
                play()
        else:
            if word == "protover":
                # Asks for time first, as engines do that load something.
                out("feature done=0")
                time.sleep(0.3)
                out("feature " + features)
                done = True
                out("feature done=1")
            elif word in ("new", "force", "go", "time", "otim", "level") and not done:
                log.write("EARLY\n")
            if word == "new":
                ply, force = 0, False
            elif word == "force":
                force = True
            elif word == "ping":
                out("pong " + line.split()[1])
            elif word == "go":
                force = False
                play()
            elif word == "usermove" or (len(word) >= 4 and word[0] in "abcdefgh" and word[1] in "12345678"):
                ply += 1
                if not force:
                    play()
        if word == "quit":
            break
''')


def write_fake(cls):
    """The fake engine's script in a folder of the test class's own."""
    cls.dir = tempfile.TemporaryDirectory()
    cls.fake = os.path.join(cls.dir.name, "fake.py")
    with open(cls.fake, "w") as f:
        f.write(FAKE)


class FakeGames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        write_fake(cls)
        cls.referee = match.Referee(CMD)

    @classmethod
    def tearDownClass(cls):
        cls.referee.close()
        cls.dir.cleanup()

    def game(self, white_script, black_script, features="usermove=1 ping=1", tc="10+0.1"):
        """White is a fake UCI engine, Black a fake xboard one. Returns the
        result, the reason, the moves and the two logs."""
        logs = [os.path.join(self.dir.name, n) for n in ("white.log", "black.log")]
        setups = [
            {"name": "u", "cmd": [sys.executable, self.fake, "uci", "", logs[0], ",".join(white_script)],
             "proto": "uci", "options": [("Hash", "1")], "dir": None},
            {"name": "x", "cmd": [sys.executable, self.fake, "xboard", features, logs[1], ",".join(black_script)],
             "proto": "xboard", "options": [], "dir": None},
        ]
        base, inc = tc.split("+")
        args = argparse.Namespace(base=float(base), inc=float(inc), margin=0.1, max_plies=100, resign=None, draw=None)
        engines = [match.start(s) for s in setups]
        try:
            res, reason, moves, spent = match.play_game(engines, self.referee, "", args)
            for e in engines:
                e.game_over({1.0: "1-0", 0.0: "0-1", 0.5: "1/2-1/2"}[res])
                e.sync()
        finally:
            for e in engines:
                e.close()
        self.assertEqual(len(spent), len(moves))
        # Each move's comment carries the mover's score and depth, as PGN readers take them.
        for note in spent:
            self.assertRegex(note, r"^[+-]\d+\.\d\d/1 \d+\.\d\ds$")
        texts = []
        for log in logs:
            with open(log) as f:
                texts.append(f.read().splitlines())
        return res, reason, moves, texts

    def test_game_ends(self):
        fools_mate = ["f2f3", "e7e5", "g2g4", "d8h4"]
        cases = [
            # black's script, features, result for White, reason
            (["e7e5", "d8h4"], "usermove=1 ping=1", 0.0, "mate"),
            (["e5", "Qh4#"], "san=1", 0.0, "mate"),  # SAN, plain moves, no ping
            (["e7e5", "resign"], "usermove=1", 1.0, "resigns"),
            (["e7e5", "1-0 {I give up}"], "ping=1", 1.0, "resigns"),  # a claim of its own loss
            (["e7e5", "0-1 {White mates}"], "ping=1", 1.0, "false claim"),
            (["e7e5", "e5e3"], "usermove=1", 1.0, "illegal move e5e3"),
            (["e7e5", "Qh5"], "san=1", 1.0, "illegal move Qh5"),
            (["sleep:0.9:e7e5"], "ping=1", 1.0, "time"),
        ]
        for script, features, result, reason in cases:
            with self.subTest(script=script):
                tc = "0.5+0" if reason == "time" else "10+0.1"
                # Entries for the plies the other side plays are never used.
                black = ["-", script[0], "-"] + script[1:]
                res, why, moves, _ = self.game(["f2f3", "-", "g2g4"], black, features, tc)
                self.assertEqual((res, why), (result, reason))
                if reason == "mate":
                    self.assertEqual(moves, fools_mate)

    def test_xboard_hand_shake_and_clocks(self):
        _, _, _, (uci, xb) = self.game(["f2f3", "-", "g2g4"], ["-", "e7e5", "-", "d8h4"], "usermove=1 ping=1")
        self.assertNotIn("EARLY", xb)  # nothing before feature done=1
        self.assertEqual(xb[:2], ["xboard", "protover 2"])
        self.assertIn("accepted usermove", xb)
        self.assertIn("level 0 0:10 0.1", xb)
        self.assertIn("easy", xb)
        self.assertIn("usermove f2f3", xb)
        self.assertIn("usermove g2g4", xb)
        # Centiseconds, own clock first; Black has not moved yet at its first go.
        first = xb.index("go")
        self.assertEqual(xb[first - 2], "time 1000")
        otim = re.match(r"^otim (\d+)$", xb[first - 1])
        self.assertTrue(otim and 995 <= int(otim.group(1)) <= 1010, xb[first - 1])
        self.assertEqual(xb[first + 1], "force")  # back to force mode after its move
        self.assertTrue(any(l.startswith("result 0-1") for l in xb))
        self.assertIn("ping", " ".join(xb))
        go = [l for l in uci if l.startswith("go ")]
        self.assertRegex(go[0], r"^go wtime 10000 btime 10000 winc 100 binc 100$")
        self.assertIn("setoption name Hash value 1", uci)
        self.assertIn("position startpos moves f2f3 e7e5", uci)

    def test_plain_moves_without_usermove(self):
        _, _, _, (_, xb) = self.game(["f2f3", "-", "g2g4"], ["-", "e7e5", "-", "d8h4"], "san=1")
        self.assertIn("f2f3", xb)
        self.assertNotIn("usermove f2f3", xb)


TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "match.py")


class Matches(unittest.TestCase):
    """Whole runs of the tool, as a user starts it."""

    @classmethod
    def setUpClass(cls):
        write_fake(cls)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def fake_engine(self, name, script, *options, proto="uci", features="ping=1"):
        log = os.path.join(self.dir.name, name + ".log")
        cmd = shlex.join([sys.executable, self.fake, proto, features, log, ",".join(script)])
        return [f"name={name}", f"cmd={cmd}", f"proto={proto}", *options], log

    def match(self, *args, engines=()):
        argv = [sys.executable, TOOL, "--referee", CMD[-1], "--concurrency", "1", *args]
        for e in engines:
            argv += ["--engine", *e]
        return subprocess.run(argv, capture_output=True, text=True, timeout=300)

    def test_a_match_that_measures_nothing_fails_with_one_line(self):
        good, _ = self.fake_engine("good", ["none"])
        crash, _ = self.fake_engine("crash", ["exit"] * 20)  # by ply: the opening is 6
        xb, _ = self.fake_engine("xb", ["none"], "option.Level=3", proto="xboard")
        cases = [
            # arguments, engines, exit status, what the line says
            ([], [["cmd=/nonexistent"], good], 1, "nonexistent could not start"),
            ([], [["name=true", "cmd=" + shlex.join([sys.executable, "-c", "pass"])], good], 1,
             "true could not start"),
            ([], [crash, good], 1, "1 of 2 games not played, 1 lost to engine failures (the first: crash - good: engine ended"),
            ([], [good + ["option.Hash=bad"], self.fake_engine("b", ["none"])[0]], 1,
             "good refused option Hash=bad: info string Invalid value for Hash: bad"),
            ([], [good + ["option.Threads=2"], self.fake_engine("b", ["none"])[0]], 1, "good has no option Threads"),
            ([], [good, xb], 1, "xb has no option Level"),
            ([], [["name=oskel", "cmd=" + shlex.join(CMD), "option.EvalFile=" + os.path.join(self.dir.name, "none.nnue")],
                  good], 1, "oskel refused option EvalFile="),
            (["--referee", "/nonexistent"], [good, good[:1] + ["name=b"] + good[1:]], 1, "the referee /nonexistent"),
            (["--tc", "abc"], [good, crash], 2, "--tc: 'abc' is not SECONDS+INCREMENT"),
            (["--games", "0"], [good, crash], 2, "--games: '0' is not a whole number from 1 up"),
            (["--resign", "4"], [good, crash], 2, "--resign: '4' is not MOVES,CP"),
            (["--nodes", "100"], [good, xb], 1, "--nodes needs UCI engines"),
            (["--gauntlet", "2"], [good, crash], 1, "no pairings"),
            (["--openings", "/nonexistent"], [good, crash], 1, "cannot read the openings"),
        ]
        for args, engines, status, line in cases:
            with self.subTest(args=args, line=line):
                r = self.match("--games", "2", *args, engines=engines)
                self.assertEqual(r.returncode, status, r.stderr)
                errors = [l for l in r.stderr.splitlines() if l.startswith("match: ")]
                self.assertEqual(len(errors), 1, r.stderr)
                self.assertIn(line, errors[0])
                if status == 2 or "could not start" in line:
                    self.assertEqual(r.stderr.splitlines(), errors)

    def test_options_per_engine_a_series_from_opening_n_and_a_node_limit(self):
        # The mover loses at once (no legal move), so A only plays (and hears) the games it has White in.
        a, log_a = self.fake_engine("a", ["none"] * 20, "option.Hash=1")
        b, log_b = self.fake_engine("b", ["none"] * 20)
        r = self.match("--games", "4", "--first", "2", "--nodes", "500", "--progress", "2", engines=[a, b])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(log_a) as f:
            heard = f.read().splitlines()
        self.assertIn("setoption name Hash value 1", heard)
        with open(log_b) as f:
            self.assertNotIn("setoption", f.read())
        self.assertTrue(all(l == "go nodes 500" for l in heard if l.startswith("go")), heard)
        openings = [l for l in heard if l.startswith("position")]
        self.assertEqual([o.split()[3:9] for o in openings],
                         [match.OPENINGS[i].split() for i in (2, 3)])
        self.assertIn("a - b: 2 games: +1 =0 -1", r.stdout)
        self.assertRegex(r.stdout, r"\| a \| b \| 4 \| 2 \| 0 \| 2 \| 0\.500 \|")
        self.assertIn("a - b: 4 games: +2 =0 -2", r.stdout)


class Notation(unittest.TestCase):
    def test_san_and_coordinates(self):
        START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
        CASTLE = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
        ROOKS = "4k3/8/8/8/8/8/8/R3K2R w - - 0 1"
        PROMO = "3rk3/4P3/8/8/8/8/8/4K3 w - - 0 1"
        start_legal = ["e2e4", "e2e3", "g1f3", "g1h3", "b1c3"]
        cases = [
            ("e2e4", start_legal, START, "e2e4"),
            ("E2E4", start_legal, START, "e2e4"),
            ("e4", start_legal, START, "e2e4"),
            ("Nf3", start_legal, START, "g1f3"),
            ("Nf3!?", start_legal, START, "g1f3"),
            ("Nd2", start_legal, START, None),
            ("O-O", ["e1g1", "e1c1"], CASTLE, "e1g1"),
            ("0-0-0", ["e1g1", "e1c1"], CASTLE, "e1c1"),
            ("O-O", ["e1c1"], CASTLE, None),
            ("Rad1", ["a1d1", "h1d1", "e1d1"], ROOKS, "a1d1"),
            ("Rhd1", ["a1d1", "h1d1", "e1d1"], ROOKS, "h1d1"),
            ("Rd1", ["a1d1", "h1d1", "e1d1"], ROOKS, None),  # ambiguous
            ("Kd1", ["a1d1", "h1d1", "e1d1"], ROOKS, "e1d1"),
            ("e8=Q", ["e7e8q", "e7e8n", "e7d8q"], PROMO, "e7e8q"),
            ("exd8=N+", ["e7e8q", "e7d8n", "e7d8q"], PROMO, "e7d8n"),
            ("e7e8n", ["e7e8q", "e7e8n"], PROMO, "e7e8n"),
            ("e8", ["e7e8q", "e7e8n"], PROMO, None),  # a promotion needs its piece
            ("", start_legal, START, None),
            ("xyzzy", start_legal, START, None),
        ]
        for text, legal, fen, want in cases:
            with self.subTest(text=text):
                self.assertEqual(match.to_coordinate(text, legal, fen), want)


if __name__ == "__main__":
    unittest.main()
