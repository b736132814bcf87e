"""Chosen strength over UCI: Skill Level, UCI_LimitStrength and UCI_Elo.
Level 20 changes nothing; lower levels answer legal moves at any limit and
show no more lines than MultiPV asks for."""
import re
import time
import unittest

from engine import Engine, out_lines, run

POSITIONS = [
    "position startpos",
    "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5",
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "position fen 7k/8/6K1/8/8/8/8/R7 w - - 0 1",  # mate in one
    "position fen k7/8/1K6/8/8/8/8/1R6 b - - 0 1",  # a single legal move
]
LIMITS = ["nodes 1", "nodes 500", "depth 1", "depth 5", "movetime 1", "wtime 50 btime 50"]
TIMING = re.compile(r" (nps|time|hashfull) \d+")


def legal_moves(position):
    lines = out_lines([position, "perft 1"])
    return {m.group(1) for l in lines for m in [re.match(r"^([a-h][1-8][a-h][1-8][nbrq]?): 1$", l)] if m}


def session(commands):
    """Output lines of one engine run; each go is answered before the next command."""
    e = Engine()
    lines = []
    try:
        for c in commands:
            e.send(c)
            if c.startswith("go"):
                lines += e.bestmove()
        e.send("isready")
        lines += e.until(lambda l: l == "readyok")
    finally:
        e.quit()
    return lines


def searches(setup, commands):
    """Output lines of one engine run, timing fields removed."""
    return [TIMING.sub("", l) for l in session(setup + commands)]


class FullStrength(unittest.TestCase):
    def test_level_20_changes_no_output(self):
        commands = []
        for p in POSITIONS[:4]:
            commands += [p, "go depth 7"]
        commands += ["setoption name MultiPV value 3", POSITIONS[2], "go depth 6"]
        plain = searches([], commands)
        for setup in (["setoption name Skill Level value 20"],
                      ["setoption name Skill Level value 3", "setoption name Skill Level value 20"],
                      ["setoption name UCI_LimitStrength value false",
                       "setoption name UCI_Elo value 1500"]):
            self.assertEqual(searches(setup, commands), plain, setup)

    def test_bench_keeps_its_node_count(self):
        rc, out, err = run(["setoption name Skill Level value 20", "bench"])
        self.assertEqual(rc, 0)
        counts = [l for l in (out + err).splitlines() if l.startswith("Nodes searched")]
        self.assertEqual(counts, ["Nodes searched  : 5228401"])


class Weakened(unittest.TestCase):
    def check_answers(self, setup, multipv):
        for p in POSITIONS:
            legal = legal_moves(p)
            cmds = setup + [f"setoption name MultiPV value {multipv}"]
            for limit in LIMITS:
                cmds += [p, f"go {limit}"]
            lines = session(cmds)
            answers = [l.split() for l in lines if l.startswith("bestmove")]
            self.assertEqual(len(answers), len(LIMITS), p)
            for a in answers:
                self.assertIn(a[1], legal, (setup, p))
                if len(a) > 2:
                    self.assertEqual(a[2], "ponder")
                    after = f"{p} {a[1]}" if " moves " in p else f"{p} moves {a[1]}"
                    self.assertIn(a[3], legal_moves(after), (setup, p))
            shown = {int(m.group(1)) for l in lines for m in [re.search(r" multipv (\d+) ", l)] if m}
            self.assertTrue(shown and max(shown) <= multipv, (setup, p, shown))

    def test_low_levels_answer_legal_moves(self):
        for level in (0, 4, 13):
            for multipv in (1, 2):
                self.check_answers([f"setoption name Skill Level value {level}"], multipv)

    def test_limit_strength_answers_legal_moves(self):
        self.check_answers(["setoption name UCI_LimitStrength value true",
                            "setoption name UCI_Elo value 1700"], 3)

    def test_helper_threads_leave_the_pick_to_the_main_thread(self):
        self.check_answers(["setoption name Threads value 3", "setoption name Skill Level value 6"], 1)

    def test_last_line_shown_starts_with_the_move_played(self):
        # Tournament managers (fastchess -strict) check that bestmove is the
        # first move of the last line shown.
        repeated = ["position startpos", "go depth 3"] * 8
        for setup in (["setoption name Skill Level value 0"],
                      ["setoption name Skill Level value 12", "setoption name MultiPV value 3"],
                      ["setoption name UCI_LimitStrength value true", "setoption name UCI_Elo value 2000"]):
            cmds = list(setup) + repeated
            for p in POSITIONS:
                for limit in LIMITS:
                    cmds += [p, f"go {limit}"]
            last, answers = None, 0
            for l in session(cmds):
                if " pv " in l:
                    last = l
                elif l.startswith("bestmove"):
                    answers += 1
                    if last:
                        self.assertEqual(last.split(" pv ")[1].split()[0], l.split()[1], (setup, last, l))
                        self.assertIn(" multipv 1 ", last)
                    last = None
            self.assertEqual(answers, 8 + len(POSITIONS) * len(LIMITS))

    def test_a_stop_ends_the_pause_of_a_weak_level(self):
        # Level 0 on a ten-hour clock would pause for minutes after its
        # depth-1 search, longer than the wait for an answer.
        e = Engine()
        try:
            e.send("setoption name Skill Level value 0")
            e.send("position startpos")
            e.send("go wtime 36000000 btime 36000000")
            e.until(lambda l: l.startswith("info depth 1 "))
            time.sleep(0.2)
            e.send("stop")
            move = e.bestmove()[-1].split()[1]
        finally:
            e.quit()
        self.assertIn(move, legal_moves("position startpos"))

    def test_a_fresh_engine_repeats_its_choices(self):
        cmds = ["setoption name Skill Level value 2"]
        for p in POSITIONS[:4]:
            cmds += [p, "go nodes 3000", p, "go depth 3"]
        first = [l for l in session(cmds) if l.startswith("bestmove")]
        self.assertEqual([l for l in session(cmds) if l.startswith("bestmove")], first)

    def test_level_0_does_not_always_play_its_best_line(self):
        # Several searches of one position: the pick differs from the top line at least once.
        cmds = ["setoption name Skill Level value 0"] + ["position startpos", "go depth 1"] * 12
        lines = session(cmds)
        tops = [l.split(" pv ")[1].split()[0] for l in lines if " multipv 1 " in l]
        played = [l.split()[1] for l in lines if l.startswith("bestmove")]
        self.assertEqual(len(played), 12)
        self.assertTrue(any(p != t for p, t in zip(played, tops)), played)


# UCI_Elo of levels 0, 2, 9, 14 and 19 (as in the README), and those levels' depth limits.
ELO = [980, 1080, 1620, 2360, 3070]
DEPTH = [1, 2, 6, 9, 12]


def deepest(lines):
    return max(int(m.group(1)) for l in lines for m in [re.match(r"^info depth (\d+) seldepth", l)] if m)


class EloMapping(unittest.TestCase):
    def test_options_are_listed(self):
        opts = [l for l in out_lines(["uci"]) if l.startswith("option name ")]
        i = opts.index("option name Skill Level type spin default 20 min 0 max 20")
        self.assertEqual(opts[i + 1], "option name UCI_LimitStrength type check default false")
        self.assertRegex(opts[i + 2], r"^option name UCI_Elo type spin default (\d+) min (\d+) max \1$")

    def test_elo_sets_the_level_and_its_depth(self):
        # Each measured rating gives its level, seen in the level's depth limit;
        # without UCI_LimitStrength the rating is ignored.
        cases = [(True, elo, depth) for elo, depth in zip(ELO, DEPTH)] + [(False, ELO[0], 12)]
        for limit, elo, depth in cases:
            lines = session([f"setoption name UCI_LimitStrength value {str(limit).lower()}",
                               f"setoption name UCI_Elo value {elo}", POSITIONS[1], "go depth 12"])
            self.assertEqual(deepest(lines), depth, (limit, elo))
        # A rating out of range is ignored: the default (the top) stays.
        lines = session(["setoption name UCI_LimitStrength value true", f"setoption name UCI_Elo value {ELO[0] - 1}",
                           POSITIONS[1], "go depth 12"])
        self.assertEqual(deepest(lines), 12)


if __name__ == "__main__":
    unittest.main()
