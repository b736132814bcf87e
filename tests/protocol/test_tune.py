"""SPSA tuning: `tune` prints the tunable values in OpenBench's input format;
the tune engine offers each as a spin option whose default is the compiled
value, and a value set changes the next search; the default engine offers
none of them and searches as before."""
import os
import re
import subprocess
import unittest

from engine import CMD, TIMEOUT, LineProcess, text

TUNE_BIN = os.environ.get("OSKEL_TUNE_BIN")
SPSA_LINE = re.compile(r"^(\w+), int, (-?\d+), (-?\d+), (-?\d+), (\d+), (\d+(?:\.\d+)?)$")
SPIN_LINE = re.compile(r"^option name (\S+) type spin default (-?\d+) min (-?\d+) max (-?\d+)$")


def session(cmd, lines, stream="stdout"):
    """The lines the engine wrote on one stream for lines given on its input."""
    proc = subprocess.run(cmd, input="".join(l + "\n" for l in lines + ["quit"]).encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    assert proc.returncode == 0, proc.returncode
    return text(getattr(proc, stream)).splitlines()


def spsa_rows(cmd, before=()):
    """name -> (value, min, max, step, rate) from `tune`; every line after
    the identification (and the info strings of the commands before) must be
    one row."""
    out = session(cmd, list(before) + ["tune"])
    assert out[0].startswith("Oskel "), out[0]
    rows = {}
    for line in out[1:]:
        if before and line.startswith("info string "):
            continue
        m = SPSA_LINE.match(line)
        assert m, "not an SPSA row: %r" % line
        assert m[1] not in rows, "named twice: %s" % m[1]
        rows[m[1]] = tuple(int(v) for v in m.groups()[1:5]) + (m[6],)
    return rows


def option_lines(cmd):
    return [l for l in session(cmd, ["uci"]) if l.startswith("option name ")]


def bench_nodes(cmd, evaluation, setting=(), limit="8"):
    lines = ["setoption name Evaluation value %s" % evaluation]
    lines += ["setoption name %s value %d" % s for s in setting]
    # The benchmark's summary goes to standard error.
    out = session(cmd, lines + ["bench 16 1 %s" % limit], "stderr")
    nodes = [l for l in out if l.startswith("Nodes searched")]
    assert len(nodes) == 1, out
    return int(nodes[0].split(":")[1])


def clock_search_nodes(cmd, evaluation, setting=()):
    """Nodes of a search on the clock in nodes-per-millisecond time: the
    budget counts nodes, so the same settings search the same nodes."""
    engine = LineProcess(cmd)
    try:
        engine.send("setoption name Evaluation value %s" % evaluation,
                    *["setoption name %s value %d" % s for s in setting],
                    "setoption name nodestime value 100", "position startpos",
                    "go wtime 60000 btime 60000")
        infos = [l for l in engine.until(lambda l: l.startswith("bestmove")) if " nodes " in l]
        assert engine.finish("quit") == 0
    finally:
        engine.close()
    return int(infos[-1].split(" nodes ")[1].split()[0])


class DefaultEngine(unittest.TestCase):
    def test_tune_prints_the_table_and_uci_lists_none_of_it(self):
        rows = spsa_rows(CMD)
        self.assertTrue(rows)
        for name, (value, low, high, step, rate) in rows.items():
            self.assertTrue(low <= value <= high and step > 0, name)
            self.assertEqual(rate, "0.002", name)
        listed = {l.split(" type ")[0][len("option name "):] for l in option_lines(CMD)}
        self.assertFalse(listed & set(rows))

    def test_bench_keeps_its_node_counts(self):
        for evaluation, nodes in (("Classical", 5228401), ("Network", 4696663)):
            self.assertEqual(bench_nodes(CMD, evaluation, limit="13"), nodes, evaluation)


@unittest.skipUnless(TUNE_BIN, "needs the oskel_tune build")
class TuneEngine(unittest.TestCase):
    def test_every_row_is_a_spin_option_after_the_others_with_the_compiled_default(self):
        compiled = spsa_rows(CMD)
        self.assertEqual(spsa_rows([TUNE_BIN]), compiled)
        normal = option_lines(CMD)
        lines = option_lines([TUNE_BIN])
        self.assertEqual(lines[:len(normal)], normal)
        spins = {}
        for line in lines[len(normal):]:
            m = SPIN_LINE.match(line)
            self.assertTrue(m, line)
            spins[m[1]] = tuple(int(v) for v in m.groups()[1:])
        self.assertEqual(list(spins), list(compiled))
        for name, row in compiled.items():
            self.assertEqual(spins[name], row[:3], name)

    def test_a_value_set_is_used_by_the_next_search_and_shown_by_tune(self):
        # Defaults search exactly as the default engine.
        for evaluation in ("Classical", "Network"):
            self.assertEqual(bench_nodes([TUNE_BIN], evaluation), bench_nodes(CMD, evaluation))
        base = bench_nodes([TUNE_BIN], "Network")
        default = spsa_rows(CMD)
        for name, value in (("null_r_base", 1200), ("razor_margin_2", 250), ("lmr_divisor", 120),
                            ("qs_futility_margin", 40), ("aspiration_delta", 8)):
            with self.subTest(name=name):
                self.assertNotEqual(bench_nodes([TUNE_BIN], "Network", [(name, value)]), base)
                # The classical search keeps its constants.
                self.assertEqual(bench_nodes([TUNE_BIN], "Classical", [(name, value)]),
                                 bench_nodes(CMD, "Classical"))
                shown = spsa_rows([TUNE_BIN], ["setoption name %s value %d" % (name, value)])
                self.assertEqual(shown[name][0], value)
                # Out of range: refused, the value stays.
                low = default[name][1]
                shown = spsa_rows([TUNE_BIN], ["setoption name %s value %d" % (name, low - 1)])
                self.assertEqual(shown[name][0], default[name][0])
        # Set back to its default, a value searches as before.
        again = [("null_r_base", 1200), ("null_r_base", default["null_r_base"][0])]
        self.assertEqual(bench_nodes([TUNE_BIN], "Network", again), base)

    def test_a_time_factor_set_changes_the_budget_of_both_evaluations(self):
        for evaluation in ("Classical", "Network"):
            base = clock_search_nodes(CMD, evaluation)
            self.assertEqual(clock_search_nodes([TUNE_BIN], evaluation), base, evaluation)
            shorter_horizon = clock_search_nodes([TUNE_BIN], evaluation, [("move_horizon", 20)])
            self.assertNotEqual(shorter_horizon, base, evaluation)


if __name__ == "__main__":
    unittest.main()
