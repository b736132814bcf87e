#!/usr/bin/env python3
"""SPSA tuning of the tune engine's values by games, on one machine.

  tools/spsa.py --engine BIN --state FILE [--params NAMES] [--iterations N]
                [--tc 5+0.05 | --nodes N] [--concurrency C] [--openings FILE]
                [--option NAME=VALUE ...] [--rate R]

BIN is a tune engine (`make TUNE=1`): its `tune` lists the rows (name, int,
value, min, max, step, rate, as OpenBench takes them). Each iteration plays
a pair of games, both colours of one opening, between the values moved up
and down by the step along a random sign per value, and moves every value
along its sign by the pair's result, with OpenBench's schedule (alpha 0.602,
gamma 0.101, A a tenth of the iterations; step and rate are the values of
the last iteration). --params picks rows by name (comma list, shell
patterns); --option sets an engine option for both sides (Evaluation=Network
for the network's rows). The state goes to FILE after every pair, so a run
that stops goes on from there when started again with the same FILE; with
--print the values in FILE are printed as rows and nothing is played.
A line every --report pairs; at the end the values as `tune` rows."""
import argparse
import fnmatch
import json
import os
import random
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match  # noqa: E402

ALPHA, GAMMA, A_SHARE = 0.602, 0.101, 0.1


def tune_rows(engine):
    """name -> [value, min, max, step, rate] as the engine's `tune` prints them."""
    out = subprocess.run([engine, "tune"], input="quit\n", capture_output=True, text=True, timeout=60)
    rows = {}
    for line in out.stdout.splitlines()[1:]:
        parts = [p.strip() for p in line.split(",")]
        if len(parts) == 7 and parts[1] == "int":
            rows[parts[0]] = [int(parts[2]), int(parts[3]), int(parts[4]), float(parts[5]), float(parts[6])]
    if not rows:
        raise SystemExit(f"spsa: {engine} printed no tune rows (is it a tune build?)")
    return rows


def pick(rows, patterns):
    if not patterns:
        return dict(rows)
    wanted = [p.strip() for p in patterns.split(",") if p.strip()]
    got = {n: r for n, r in rows.items() if any(fnmatch.fnmatchcase(n, p) for p in wanted)}
    if not got:
        raise SystemExit(f"spsa: no row matches {patterns}")
    return got


def new_state(rows, iterations, seed):
    return {"iterations": iterations, "done": 0, "seed": seed, "tally": [0, 0, 0],
            "rows": rows, "theta": {n: float(r[0]) for n, r in rows.items()}}


def schedule(row, iterations, k):
    """(c_k, r_k) of iteration k (1-based) for one row."""
    c_end, r_end = row[3], row[4]
    big_a = A_SHARE * iterations
    c = c_end * iterations ** GAMMA
    a = r_end * c_end ** 2 * (big_a + iterations) ** ALPHA
    c_k = c / k ** GAMMA
    a_k = a / (big_a + k) ** ALPHA
    return c_k, a_k / c_k ** 2


def clamp(row, v):
    return min(max(v, row[1]), row[2])


def proposal(state, k):
    """The signs and the two sides' values (whole numbers) of iteration k."""
    rng = random.Random(state["seed"] * 1000003 + k)
    signs, plus, minus = {}, {}, {}
    for n, row in state["rows"].items():
        c_k, _ = schedule(row, state["iterations"], k)
        signs[n] = rng.choice((-1, 1))
        plus[n] = int(round(clamp(row, state["theta"][n] + c_k * signs[n])))
        minus[n] = int(round(clamp(row, state["theta"][n] - c_k * signs[n])))
    return signs, plus, minus


def update(state, k, signs, result):
    """result: the plus side's wins minus its losses over the pair."""
    for n, row in state["rows"].items():
        c_k, r_k = schedule(row, state["iterations"], k)
        state["theta"][n] = clamp(row, state["theta"][n] + r_k * c_k * result * signs[n])


def save(state, path):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(state, f, indent=1)
    os.replace(tmp, path)


def rows_text(state):
    return "".join(f"{n}, int, {int(round(state['theta'][n]))}, {r[1]}, {r[2]}, {r[3]:g}, {r[4]:g}\n"
                   for n, r in state["rows"].items())


def play_pair(args, opening, plus, minus):
    """The plus side's wins minus its losses over both colours of opening,
    or None when an engine failed."""
    setups = []
    for name, values in (("plus", plus), ("minus", minus)):
        options = list(args.options) + [(n, str(v)) for n, v in values.items()]
        setups.append({"name": name, "cmd": [args.engine], "proto": "uci", "options": options, "dir": None})
    referee = match.Referee([args.referee])
    engines = []
    try:
        engines = [match.start(s) for s in setups]
        net = 0
        for plus_white in (True, False):
            order = engines if plus_white else engines[::-1]
            res, _, _, _ = match.play_told(order, referee, opening, args)
            score = res if plus_white else 1.0 - res
            net += {1.0: 1, 0.5: 0, 0.0: -1}[score]
        return net
    except (match.EngineFailed, OSError) as err:
        print(f"spsa: a pair failed ({err}); it does not count", file=sys.stderr, flush=True)
        return None
    finally:
        for e in engines:
            e.close()
        referee.close()


def run(state, path, play, concurrency=1, report=0, openings=("",), out=sys.stdout):
    """Plays the remaining iterations with play(opening, plus, minus) -> net or None."""
    lock = threading.Lock()
    next_k = [state["done"] + 1]
    finished = []  # iterations done out of order, so that "done" is a prefix

    def worker():
        while True:
            with lock:
                k = next_k[0]
                if k > state["iterations"]:
                    return
                next_k[0] += 1
                signs, plus, minus = proposal(state, k)
            opening = openings[random.Random(state["seed"] + k).randrange(len(openings))]
            net = play(opening, plus, minus)
            with lock:
                if net is not None:
                    update(state, k, signs, net)
                    state["tally"][0 if net > 0 else 1 if net == 0 else 2] += 1
                finished.append(k)
                before = state["done"]
                while state["done"] + 1 in finished:
                    finished.remove(state["done"] + 1)
                    state["done"] += 1
                if path:
                    save(state, path)
                # Pairs end out of order: "done" can pass a multiple of report in one step.
                if report and state["done"] // report > before // report:
                    w, d, l = state["tally"]
                    values = " ".join(f"{n}={state['theta'][n]:.1f}" for n in state["rows"])
                    print(f"pairs {state['done']}/{state['iterations']}: +{w} ={d} -{l}; {values}",
                          file=out, flush=True)

    if concurrency <= 1:
        return worker()
    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--engine", help="a tune engine")
    ap.add_argument("--state", required=True, help="the run's file: written after every pair, read to go on")
    ap.add_argument("--params", help="rows to tune, comma list of names or shell patterns (default all)")
    ap.add_argument("--iterations", type=match.at_least(1), default=1000, help="pairs of games")
    ap.add_argument("--tc", default="5+0.05", type=match.time_control)
    ap.add_argument("--nodes", type=match.at_least(1), default=0, help="a node count a move instead of a clock")
    ap.add_argument("--concurrency", type=match.at_least(1), default=1)
    ap.add_argument("--openings", help="file of openings, one line of coordinate moves each")
    ap.add_argument("--option", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rate", type=float, default=0, help="every row's rate, for a new run (default the engine's)")
    ap.add_argument("--report", type=match.at_least(1), default=50, help="a line every N pairs")
    ap.add_argument("--referee", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oskel"))
    ap.add_argument("--print", action="store_true", help="print the state's values as rows and play nothing")
    args = ap.parse_args(argv)

    if os.path.exists(args.state):
        with open(args.state) as f:
            state = json.load(f)
    elif args.print:
        raise SystemExit(f"spsa: no state in {args.state}")
    else:
        if not args.engine:
            raise SystemExit("spsa: --engine is needed to start a run")
        rows = pick(tune_rows(args.engine), args.params)
        if args.rate > 0:
            # A short run needs a larger rate than the engine's, set for tens of thousands of pairs.
            for r in rows.values():
                r[4] = args.rate
        state = new_state(rows, args.iterations, args.seed)
        save(state, args.state)
    if args.print:
        sys.stdout.write(rows_text(state))
        return 0
    if not args.engine:
        raise SystemExit("spsa: --engine is needed to play")

    args.base, args.inc = args.tc
    args.margin, args.max_plies, args.resign, args.draw = 0.1, 400, (3, 1000), (40, 8, 10)
    args.options = []
    for o in args.option:
        name, sep, value = o.partition("=")
        if not sep:
            raise SystemExit(f"spsa: --option takes NAME=VALUE, not {o}")
        args.options.append((name, value))
    openings = [""]
    if args.openings:
        try:
            with open(args.openings) as f:
                openings = [l.strip() for l in f if l.strip()] or [""]
        except OSError as err:
            raise SystemExit(f"spsa: cannot read {args.openings}: {err.strerror}")
    run(state, args.state, lambda o, p, m: play_pair(args, o, p, m), args.concurrency, args.report, openings)
    w, d, l = state["tally"]
    print(f"{state['done']} pairs: +{w} ={d} -{l}")
    sys.stdout.write(rows_text(state))
    return 0


if __name__ == "__main__":
    sys.exit(main())
