#!/usr/bin/env python3
"""Fits the win/draw/loss model that UCI_ShowWDL prints to Oskel's own games:
datagen's records (search score, side to move, game result, pieces).

For a score v (internal units, side to move's view) and material m (pawns 1,
knights and bishops 3, rooks 5, queens 9, both sides, clamped to 17..78),
    win  = 1 / (1 + exp(-(v - a(m)) / b(m)))
    loss = 1 / (1 + exp(-(-v - a(m)) / b(m)))
    draw = 1 - win - loss
with a and b cubics in m / 58. Each material value's (a, b) is fitted by
maximum likelihood, the cubics to those, weighted by the positions; whole
games are held out and scored by their mean log-loss against always
predicting the training data's own win/draw/loss shares.

  tools/wdl_fit.py DATA... [--held-out 0.1] [--seed 1]

Needs numpy. Prints the cubics' coefficients as the engine's table rows."""
import argparse
import glob
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnue_data as data  # noqa: E402
import nnue_format as fmt  # noqa: E402

MATERIAL_OF = np.array([0, 1, 3, 3, 5, 9, 0, 0] * 2, dtype=np.int32)  # by piece code
M_LOW, M_HIGH, M_NORM = 17, 78, 58.0
EPS = 1e-6


def load(paths, held_out, seed):
    """(score, material, outcome 0 loss 1 draw 2 win, held out) of every record."""
    rng = np.random.default_rng(seed)
    out = []
    for path in paths:
        rec = np.fromfile(path, dtype=np.uint8)
        rec = rec[: len(rec) // fmt.RECORD * fmt.RECORD].reshape(-1, fmt.RECORD)
        if not len(rec):
            continue
        new = data.new_games(rec, None)
        game = np.cumsum(new) - 1
        held = (rng.random(int(game[-1]) + 1) < held_out)[game]
        nib = np.concatenate([rec[:, 8:24] & 15, rec[:, 8:24] >> 4], axis=1)  # every nibble, any order
        material = np.clip(MATERIAL_OF[nib].sum(axis=1), M_LOW, M_HIGH)
        score = data.scores(rec).astype(np.float64)
        result = rec[:, 26].astype(np.int32)  # 0 black won, 1 draw, 2 white won
        outcome = np.where(rec[:, 27] == 0, result, 2 - result)
        out.append((score, material, outcome, held))
    if not out:
        sys.exit("no records")
    return [np.concatenate(c) for c in zip(*out)]


def probabilities(v, a, b):
    win = 1.0 / (1.0 + np.exp(-(v - a) / b))
    loss = 1.0 / (1.0 + np.exp(-(-v - a) / b))
    return win, np.clip(1.0 - win - loss, EPS, 1.0), loss


def log_loss(v, outcome, a, b):
    win, draw, loss = probabilities(v, a, b)
    p = np.where(outcome == 2, win, np.where(outcome == 1, draw, loss))
    return float(-np.mean(np.log(np.clip(p, EPS, 1.0))))


def fit_one(v, outcome):
    """(a, b) of the least log-loss, by a grid narrowed around its best point."""
    best = (math.inf, 150.0, 100.0)
    a_lo, a_hi, b_lo, b_hi = 0.0, 1200.0, 10.0, 800.0
    for _ in range(6):
        for a in np.linspace(a_lo, a_hi, 13):
            for b in np.linspace(b_lo, b_hi, 13):
                err = log_loss(v, outcome, a, b)
                if err < best[0]:
                    best = (err, a, b)
        _, a, b = best
        da, db = (a_hi - a_lo) / 6, (b_hi - b_lo) / 6
        a_lo, a_hi, b_lo, b_hi = max(0.0, a - da), a + da, max(5.0, b - db), b + db
    return best[1], best[2]


def cubic(coef, m):
    t = m / M_NORM
    return ((coef[0] * t + coef[1]) * t + coef[2]) * t + coef[3]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("data", nargs="+", help="directories or files of datagen records")
    ap.add_argument("--held-out", type=float, default=0.1, help="share of the games held out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--name", default="model", help="the table row's name")
    args = ap.parse_args()
    paths = []
    for d in args.data:
        paths += sorted(glob.glob(os.path.join(d, "*.bin"))) if os.path.isdir(d) else [d]
    score, material, outcome, held = load(paths, args.held_out, args.seed)
    # Decided scores say nothing of the model's middle: the engine prints
    # mates and tablebase results as certain.
    keep = np.abs(score) < 3000
    score, material, outcome, held = score[keep], material[keep], outcome[keep], held[keep]
    tr, te = ~held, held

    ms, a_of, b_of, w_of = [], [], [], []
    for m in range(M_LOW, M_HIGH + 1):
        sel = tr & (material == m)
        if sel.sum() < 2000:
            continue
        a, b = fit_one(score[sel], outcome[sel])
        ms.append(m)
        a_of.append(a)
        b_of.append(b)
        w_of.append(math.sqrt(sel.sum()))
    ms = np.array(ms, dtype=np.float64)
    a_coef = np.polyfit(ms / M_NORM, a_of, 3, w=w_of)
    b_coef = np.polyfit(ms / M_NORM, b_of, 3, w=w_of)

    a_all, b_all = cubic(a_coef, material[te].astype(np.float64)), cubic(b_coef, material[te].astype(np.float64))
    model = log_loss(score[te], outcome[te], a_all, b_all)
    shares = np.array([np.mean(outcome[tr] == o) for o in range(3)])
    base = float(-np.mean(np.log(shares[outcome[te]])))
    win, draw, loss = probabilities(score[te], a_all, b_all)
    print(f"{len(score)} positions from {len(paths)} files, {int(te.sum())} held out "
          f"(shares W/D/L {shares[2]:.3f}/{shares[1]:.3f}/{shares[0]:.3f})")
    print(f"held-out mean log-loss: model {model:.4f}, shares alone {base:.4f} ({100 * (1 - model / base):.1f}% less)")
    print(f"held-out mean predicted W/D/L {win.mean():.3f}/{draw.mean():.3f}/{loss.mean():.3f}, "
          f"actual {np.mean(outcome[te] == 2):.3f}/{np.mean(outcome[te] == 1):.3f}/{np.mean(outcome[te] == 0):.3f}")
    fmt_c = lambda c: "{" + ", ".join(f"{x:.3f}" for x in c) + "}"  # noqa: E731
    print(f"{args.name}: a {fmt_c(a_coef)}, b {fmt_c(b_coef)}")
    for m in (20, 40, 58, 78):
        print(f"  material {m}: a {cubic(a_coef, m):.1f}, b {cubic(b_coef, m):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
