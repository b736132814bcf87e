"""The option tables of the README and of the manual page against the engine's
own `uci` list: names, types, defaults, spin ranges and combo choices, so
that neither can drift from the option table the engine prints."""
import os
import re
import subprocess
import unittest

from engine import BIN, CMD, TIMEOUT, text

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TWO_NODES_BIN = os.environ.get("OSKEL_TWO_NODES_BIN")

OPTION_LINE = re.compile(r"^option name (?P<name>.+?) type (?P<type>\S+)(?P<rest>.*)$")
FIELD = re.compile(r" (default|min|max|var)(?= |$)")


def parse_option(line):
    """(name, (type, default, range)) of one `uci` option line. The range is
    "min..max" for a spin, the choices joined by ", " for a combo, else empty."""
    m = OPTION_LINE.match(line)
    assert m, line
    parts = FIELD.split(m["rest"])
    assert parts[0] == "", line
    fields = {"var": []}
    for key, value in zip(parts[1::2], parts[2::2]):
        value = value[1:] if value.startswith(" ") else value
        if key == "var":
            fields["var"].append(value)
        else:
            fields[key] = value
    kind = m["type"]
    span = ""
    if kind == "spin":
        span = "%s..%s" % (fields["min"], fields["max"])
    elif kind == "combo":
        span = ", ".join(fields["var"])
    return m["name"], (kind, fields.get("default", ""), span)


def engine_options(cmd):
    """name -> (type, default, range) of every option `uci` lists (see parse_option)."""
    proc = subprocess.run(cmd, input=b"uci\nquit\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT)
    assert proc.returncode == 0, proc.returncode
    options = {}
    for line in text(proc.stdout).splitlines():
        if line.startswith("option name "):
            name, row = parse_option(line)
            options[name] = row
    return options


def readme_table():
    """name -> (type, default, range, effect) from the README's "## Options" table."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 5 or cells[0] in ("name", "") or set(cells[0]) <= set("-"):
            continue
        name, kind, default, span = (c.replace("`", "") for c in cells[:4])
        rows[name] = (kind, default, span if kind in ("spin", "combo") else "", cells[4])
    return rows


def roff_text(cell):
    return cell.replace("\\-", "-").replace("\\(dq", '"').replace("\\e", "\\").strip()


def manual_table():
    """name -> (type, default, range) from the table in the manual page's OPTIONS section."""
    with open(os.path.join(ROOT, "docs", "oskel.6"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n.SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0]
    body = section.split("\n.TS\n", 1)[1].split("\n.TE\n", 1)[0].splitlines()
    # The format line ends with a full stop; then a heading row and a rule.
    body = body[next(i for i, l in enumerate(body) if l.rstrip().endswith(".")) + 1:]
    rows = {}
    for line in body:
        cells = [roff_text(c) for c in line.split("\t")]
        if cells[0] in ("Name", "_", ""):
            continue
        cells += [""] * (4 - len(cells))
        name, kind, default, span = cells[:4]
        rows[name] = (kind, default, span if kind in ("spin", "combo") else "")
    return rows


class OptionLines(unittest.TestCase):
    def test_every_kind_of_line_is_read(self):
        cases = [
            ("option name Clear Hash type button", ("Clear Hash", ("button", "", ""))),
            ("option name Debug Log File type string default <empty>",
             ("Debug Log File", ("string", "<empty>", ""))),
            ("option name Contempt type spin default 0 min -100 max 100", ("Contempt", ("spin", "0", "-100..100"))),
            ("option name Ponder type check default false", ("Ponder", ("check", "false", ""))),
            ("option name Style type combo default Solid var Solid var Risky Play",
             ("Style", ("combo", "Solid", "Solid, Risky Play"))),
            ("option name Path type string default ", ("Path", ("string", "", ""))),
        ]
        for line, parsed in cases:
            self.assertEqual(parse_option(line), parsed, line)


class OptionTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = engine_options(CMD)
        assert cls.engine, "uci listed no options"
        # The simulated two-node machine lists NUMA, which this machine may hide.
        if TWO_NODES_BIN and os.path.exists(TWO_NODES_BIN) and CMD == [BIN]:
            for name, row in engine_options([TWO_NODES_BIN]).items():
                cls.engine.setdefault(name, row)
        cls.readme = readme_table()
        # Rows the README says are listed only where the system offers them.
        cls.machine_dependent = {n for n, row in cls.readme.items() if "listed only" in row[3]}

    def check(self, where, documented):
        for name, row in self.engine.items():
            self.assertIn(name, documented, "%s: option %s is not documented" % (where, name))
            self.assertEqual(documented[name][:3], row,
                             "%s: option %s (type, default, range) differs from uci" % (where, name))
        for name in documented:
            if name not in self.engine:
                self.assertIn(name, self.machine_dependent,
                              "%s: %s is documented but the engine does not offer it" % (where, name))

    def test_readme_table_matches_uci(self):
        self.check("README.md", self.readme)

    def test_manual_table_matches_uci(self):
        self.check("docs/oskel.6", manual_table())

    def test_both_tables_list_the_same_options_in_the_same_order(self):
        # Hidden rows too: what the engine cannot show here is still compared.
        self.assertEqual([(n, r[:3]) for n, r in self.readme.items()], list(manual_table().items()))

    def test_the_uci_fuzz_dictionary_names_every_option(self):
        # The fuzzer reaches an option's handler only when it can spell its name.
        with open(os.path.join(ROOT, "tools", "fuzz_uci.dict"), encoding="utf-8") as f:
            words = {m[1] for m in (re.match(r'^\w*=?"(.*)"$', l.strip()) for l in f) if m}
        for name, row in self.readme.items():
            self.assertIn(name, words, "tools/fuzz_uci.dict lacks the option " + name)
            if row[0] == "combo":
                for value in row[2].split(", "):
                    self.assertIn(value, words, "tools/fuzz_uci.dict lacks %s's value %s" % (name, value))

    def test_thread_limit_in_the_descriptions(self):
        # The introductions name the largest thread count too.
        most = self.engine["Threads"][2].split("..")[1]
        for path in ("README.md", os.path.join("docs", "oskel.6")):
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                said = re.findall(r"up to (\d+)\s+threads", f.read())
            self.assertEqual(said, [most], path)


if __name__ == "__main__":
    unittest.main()
