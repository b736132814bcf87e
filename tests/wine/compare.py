"""Runs the Linux build and the Windows build (under wine) side by side: the
default bench and the bench with the network must search the same nodes,
and tablebase probes and a tablebase-ranked search over the test tables
must give the same answers;
the Windows build's output lines end in CRLF.
Prints the speed ratio of the two benches and the size of the executable.
Time-outs only turn a hang into a failure; nothing is timed."""
import argparse
import os
import re
import shlex
import subprocess
import sys

HANG = 600  # wine's first start may take a while

HERE = os.path.dirname(os.path.abspath(__file__))
TB = os.path.normpath(os.path.join(HERE, "..", "data", "tb"))


def run(cmd, args=None, stdin=b""):
    p = subprocess.run(cmd + (args or []), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=HANG)
    out = p.stdout.decode(errors="replace").replace("\r\n", "\n")
    err = p.stderr.decode(errors="replace").replace("\r\n", "\n")
    return p.returncode, out, err


def bench(cmd, network=False):
    # With the network the bench runs from the command loop, which reads its
    # options first.
    if network:
        rc, _, err = run(cmd, stdin=b"setoption name Evaluation value Network\nbench\nquit\n")
    else:
        rc, _, err = run(cmd, ["bench"])
    nodes = re.search(r"Nodes searched\s*: (\d+)", err)
    nps = re.search(r"Nodes/second\s*: (\d+)", err)
    if rc != 0 or not nodes or not nps:
        sys.exit("bench failed (%s): %s" % (rc, err[-500:]))
    return int(nodes.group(1)), int(nps.group(1))


def probes(cmd, fens, path):
    lines = ["setoption name KolvanPath value " + path]
    for fen in fens:
        lines += ["position fen " + fen, "d"]
    rc, out, err = run(cmd, stdin="".join(l + "\n" for l in lines + ["quit"]).encode())
    if rc != 0:
        sys.exit("probe run failed (%s): %s" % (rc, err[-500:]))
    return [l for l in out.splitlines() if l.startswith(("Fen:", "Tablebases ", "info string Found"))]


def ranked_search(cmd):
    # A root the tables rank: the move list is filtered by DTZ before searching.
    # bench waits for its search, which "quit" after a "go" would stop.
    lines = ["setoption name KolvanPath value " + TB, "position fen 8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
             "bench 16 1 12 current depth", "quit"]
    rc, out, err = run(cmd, stdin="".join(l + "\n" for l in lines).encode())
    if rc != 0:
        sys.exit("search run failed (%s): %s" % (rc, err[-500:]))
    # Everything but the clock readings.
    return [re.sub(r" (nps|time) \d+", "", l) for l in out.splitlines()
            if l.startswith(("info depth", "bestmove"))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--linux", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", required=True)
    a = ap.parse_args()
    linux, windows = [a.linux], shlex.split(a.wine) + [a.exe]

    failures = 0
    ln, lnps = bench(linux)
    wn, wnps = bench(windows)
    print("bench: Linux %d nodes %d nps, Windows under wine %d nodes %d nps, speed ratio %.2f; %s is %d bytes"
          % (ln, lnps, wn, wnps, wnps / lnps, os.path.basename(a.exe), os.path.getsize(a.exe)))
    if ln != wn:
        print("FAIL: the Windows bench searched %d nodes, the Linux one %d" % (wn, ln))
        failures += 1
    # The network's integer arithmetic (and its vector copies) alike on both.
    ln, _ = bench(linux, network=True)
    wn, _ = bench(windows, network=True)
    print("bench with the network: Linux %d nodes, Windows under wine %d nodes" % (ln, wn))
    if ln != wn:
        print("FAIL: with the network the Windows bench searched %d nodes, the Linux one %d" % (wn, ln))
        failures += 1

    with open(os.path.join(TB, "sample-values.tsv")) as f:
        fens = [row.split("\t")[0] for row in f.read().splitlines()[1:] if row.strip()]
    # Windows gets the directories as a Windows user writes them: drive letter
    # (wine's Z: is the Unix root), backslashes, ";" between them.
    lp = probes(linux, fens, "/nonexistent;;" + TB + ";")
    wp = probes(windows, fens, "Z:\\nonexistent;;Z:" + TB.replace("/", "\\") + ";")
    found = sum(l.startswith("Tablebases WDL") and l.endswith("(1)") for l in lp)
    print("tablebases: %d positions probed, %d with a WDL value" % (len(fens), found))
    if lp != wp or found == 0:
        diff = next((i for i, (x, y) in enumerate(zip(lp, wp)) if x != y), min(len(lp), len(wp)))
        print("FAIL: tablebase probes differ at line %d: %r / %r" % (diff, lp[diff:diff + 3], wp[diff:diff + 3]))
        failures += 1

    ls, ws = ranked_search(linux), ranked_search(windows)
    if ls != ws or not ls or not ls[-1].startswith("bestmove") or not re.search(r"tbhits [1-9]", "\n".join(ls)):
        print("FAIL: the tablebase-ranked searches differ: %r / %r" % (ls[-3:], ws[-3:]))
        failures += 1

    # Windows programs read CRLF lines: every line of the output ends so, once.
    p = subprocess.run(windows, input=b"uci\r\nisready\r\nd\r\nquit\r\n", stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=HANG)
    raw = p.stdout
    if p.returncode != 0 or b"readyok\r\n" not in raw or raw.count(b"\n") != raw.count(b"\r\n") or b"\r\r" in raw:
        print("FAIL: the Windows output lines do not all end in one CRLF: %r" % raw[-200:])
        failures += 1

    print("%d passed, %d failed" % (5 - failures, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
