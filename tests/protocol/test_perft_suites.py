"""The perft suites through the protocol: every position of
tests/data/perft, standard and Chess960, counted by the engine's own perft
command to the deepest listed depth whose count stays within a leaf budget
(OSKEL_PERFT_LEAVES, default 2 million)."""
import os
import re
import unittest

from engine import run

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "perft")
LEAVES = int(os.environ.get("OSKEL_PERFT_LEAVES", "2000000"))


def cases(name):
    out = []
    with open(os.path.join(DATA, name)) as f:
        for line in f:
            fields = line.strip().split(";")
            if not fields[0]:
                continue
            counts = [(int(m.group(1)), int(m.group(2)))
                      for m in (re.match(r"\s*D(\d+)\s+(\d+)", x) for x in fields[1:]) if m]
            within = [c for c in counts if c[1] <= LEAVES] or counts[:1]
            out.append((fields[0].strip(), within[-1]))
    return out


class PerftSuites(unittest.TestCase):
    def check(self, name, chess960):
        suite = cases(name)
        self.assertTrue(suite)
        lines = ["setoption name UCI_Chess960 value " + ("true" if chess960 else "false")]
        for fen, (depth, _) in suite:
            lines += ["position fen " + fen, "perft %d" % depth]
        # One engine for the whole suite; the totals come in order on stderr.
        rc, _, err = run(lines)
        self.assertEqual(rc, 0)
        totals = [int(n) for n in re.findall(r"Nodes searched\s*: (\d+)", err)]
        self.assertEqual(len(totals), len(suite))
        for (fen, (depth, expected)), got in zip(suite, totals):
            self.assertEqual(got, expected, "%s depth %d" % (fen, depth))

    def test_standard_suite(self):
        self.check("suite.epd", False)

    def test_chess960_suite(self):
        self.check("chess960.epd", True)


if __name__ == "__main__":
    unittest.main()
