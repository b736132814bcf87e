#!/usr/bin/env python3
"""Finds Debian's chess-engine packages by what their descriptions say, so that
no file of the project has to name them.

  engine_packages.py installed   the installed ones to remove, one a line
  engine_packages.py check       fails when a tracked file names one

The rating opponents, the protocol adapter and the GUIs are allowed."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_apt import read_text, repository_files  # noqa: E402

# Rating opponents, the xboard adapter and the GUIs: the only ones kept.
ALLOWED = {
    "hoichess", "fairymax", "phalanx", "gnuchess", "toga2", "ethereal-chess",
    "polyglot", "xboard", "pychess", "scid", "chessx", "eboard", "knights", "gnome-chess",
}

CHESS = re.compile(r"\bchess\b", re.I)
PLAYS = re.compile(r"\b(engine|program|player)\b|\bplays (a game of )?chess\b", re.I)
# Chess software that plays nothing itself: GUIs, adapters, databases, tables.
TOOL = re.compile(r"\b(adaptor|adapter|interface|frontend|front-end|database|tournaments?|"
                  r"board|tablebases?|library|data files)\b", re.I)


def is_engine(summary):
    """True when a package's one-line description says it plays chess."""
    return bool(CHESS.search(summary) and PLAYS.search(summary) and not TOOL.search(summary))


def engines(pairs):
    """The names among (package, summary) pairs that are engines not allowed."""
    return sorted({name for name, summary in pairs if is_engine(summary) and name not in ALLOWED})


def installed_pairs():
    out = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Package}\t${binary:Summary}\n"],
                         capture_output=True, text=True)
    pairs = []
    for line in out.stdout.splitlines():
        fields = line.split("\t", 2)
        # "ii" installed, "rc" removed with its settings left: only the first counts.
        if len(fields) == 3 and fields[0].startswith("i"):
            pairs.append((fields[1], fields[2]))
    return pairs


def searched_pairs():
    out = subprocess.run(["apt-cache", "search", "chess"], capture_output=True, text=True)
    pairs = []
    for line in out.stdout.splitlines():
        name, sep, summary = line.partition(" - ")
        if sep:
            pairs.append((name.strip(), summary))
    return pairs


def mentions(names, files, read):
    """(file, line number) of each line with a whole-word mention, in any case."""
    if not names:
        return []
    pattern = re.compile(r"(?<![\w-])(%s)(?![\w-])" % "|".join(re.escape(n) for n in names), re.I)
    found = []
    for name in files:
        text = read(name)
        if text is None:
            continue
        for number, line in enumerate(text.split("\n"), 1):
            if pattern.search(line):
                found.append((name, number))
    return found


def check():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    try:
        names = engines(searched_pairs())
    except OSError:
        print("engine names: apt-cache is not installed, check skipped")
        return 0
    if not names:
        print("engine names: the package lists hold no chess engine, check skipped")
        return 0
    found = mentions(names, repository_files(), read_text)
    for file, number in found:
        print("%s:%d: names a chess engine package that is not a rating opponent" % (file, number))
    if found:
        return 1
    print("engine names: none of %d engine packages is named" % len(names))
    return 0


def main(argv):
    if argv[1:] == ["installed"]:
        for name in engines(installed_pairs()):
            print(name)
        return 0
    if argv[1:] == ["check"]:
        return check()
    print("usage: engine_packages.py installed|check", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
