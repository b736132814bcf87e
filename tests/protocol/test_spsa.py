"""The SPSA runner: values move along the sign that wins and stay within
their bounds, a run stopped and started again ends where an uninterrupted
one does, and with the tune engine a short run plays its pairs and prints
rows the engine takes, with the run's own rate."""
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import spsa  # noqa: E402

TUNE_BIN = os.environ.get("OSKEL_TUNE_BIN")
ROWS = {"up": [100, 0, 200, 10.0, 0.002], "flat": [50, 40, 60, 5.0, 0.002]}


def higher_up_wins(opening, plus, minus):
    """A pair won 2-0 by the side whose "up" is larger; "flat" does not matter."""
    return 2 if plus["up"] > minus["up"] else -2 if plus["up"] < minus["up"] else 0


class Spsa(unittest.TestCase):
    def test_values_follow_the_results_and_a_resumed_run_ends_the_same(self):
        with tempfile.TemporaryDirectory() as d:
            whole = spsa.new_state(json.loads(json.dumps(ROWS)), 400, 7)
            spsa.run(whole, os.path.join(d, "whole.json"), higher_up_wins)
            self.assertGreater(whole["theta"]["up"], 115)
            for n, row in ROWS.items():
                self.assertTrue(row[1] <= whole["theta"][n] <= row[2], n)

            path = os.path.join(d, "parts.json")
            part = spsa.new_state(json.loads(json.dumps(ROWS)), 400, 7)
            stop_after = 150

            def stopping(opening, plus, minus, seen=[0]):
                seen[0] += 1
                if seen[0] > stop_after:
                    raise KeyboardInterrupt
                return higher_up_wins(opening, plus, minus)
            with self.assertRaises(KeyboardInterrupt):
                spsa.run(part, path, stopping)
            with open(path) as f:
                resumed = json.load(f)
            self.assertEqual(resumed["done"], stop_after)
            spsa.run(resumed, path, higher_up_wins)
            self.assertEqual(resumed["done"], 400)
            for n in ROWS:
                self.assertAlmostEqual(resumed["theta"][n], whole["theta"][n], places=9)

    def test_a_line_every_report_pairs_when_pairs_end_out_of_order(self):
        state = spsa.new_state(json.loads(json.dumps(ROWS)), 40, 3)
        openings = [str(i) for i in range(10**6)]
        # Pair 39 ends last, so the count of done pairs goes from 38 to 40 at once.
        late = openings[random.Random(state["seed"] + 39).randrange(len(openings))]
        out = io.StringIO()

        def uneven(opening, plus, minus):
            time.sleep(0.2 if opening == late else random.random() * 0.01)
            return higher_up_wins(opening, plus, minus)
        spsa.run(state, None, uneven, concurrency=4, report=5, openings=openings, out=out)
        done = [int(l.split()[1].split("/")[0]) for l in out.getvalue().splitlines()]
        self.assertEqual(done[-1], 40)
        buckets = [d // 5 for d in done]
        self.assertEqual(buckets, sorted(set(buckets)))
        self.assertGreaterEqual(len(done), 2)

    @unittest.skipUnless(TUNE_BIN, "OSKEL_TUNE_BIN names no tune engine")
    def test_a_short_run_with_the_tune_engine(self):
        with tempfile.TemporaryDirectory() as d:
            state = os.path.join(d, "run.json")
            tool = os.path.join(os.path.dirname(spsa.__file__), "spsa.py")
            r = subprocess.run([sys.executable, tool, "--engine", TUNE_BIN, "--state", state,
                                "--params", "razor_margin_*,null_r_base", "--iterations", "2", "--nodes", "200",
                                "--report", "1", "--rate", "0.01"], capture_output=True, text=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[:2], [l for l in lines if l.startswith("pairs ")])
            rows = [l for l in lines if ", int, " in l]
            self.assertEqual([l.split(",")[0] for l in rows],
                             ["razor_margin_1", "razor_margin_2", "razor_margin_3", "null_r_base"])
            # --rate replaces the engine's rate in every row of the run.
            self.assertTrue(all(l.endswith(", 0.01") for l in rows), rows)
            with open(state) as f:
                self.assertEqual(json.load(f)["done"], 2)
            # The rows are options the engine takes.
            names = [l.split(",")[0] for l in rows]
            values = [l.split(", ")[2] for l in rows]
            cmds = "".join(f"setoption name {n} value {v}\n" for n, v in zip(names, values)) + "tune\nquit\n"
            out = subprocess.run([TUNE_BIN], input=cmds, capture_output=True, text=True, timeout=60).stdout
            for row in rows:
                self.assertIn(row.rsplit(", ", 1)[0] + ", 0.002", out)


if __name__ == "__main__":
    unittest.main()
