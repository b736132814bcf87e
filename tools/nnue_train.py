#!/usr/bin/python3
"""Trains the engine's network on datagen's positions and exports it in the
engine's file format with the engine's quantisation.

Loss: mean squared error between sigmoid(output / K) and a blend of
sigmoid(search score / K) and the game's result, both from the side to
move's view; K is fitted to the data first (score against result) unless
--k gives it. Seeded: the same data, options, thread count and torch build
give the same network.

  /usr/bin/python3 tools/nnue_train.py data/d1 --out eval/oskel.nnue --epochs 8 --k 400 --blend 0.8

Needs Debian's python3-torch and python3-numpy (CPU only):
  apt-get install --no-install-recommends python3-torch python3-numpy
"""
import argparse
import glob
import math
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnue_format as fmt  # noqa: E402

PAD = fmt.INPUTS  # feature index of an empty slot (a zero row)
ACT_ONE = fmt.QA * fmt.QA / 256  # the engine's activation for a float 1.0
BUCKET_OF_COUNT = np.array([fmt.bucket(n) for n in range(65)], dtype=np.int8)
# fmt.king_slot by perspective and king square: (first input, square flip).
KING_SLOT = np.array([[fmt.king_slot(p, k) for k in range(64)] for p in (0, 1)], dtype=np.int64)


def load_records(paths, limit):
    """paths: files, each optionally "FILE:COUNT" for its first COUNT records.
    Returns the records and where each file's start among them."""
    chunks, total, starts = [], 0, []
    for p in paths:
        name, _, count = p.partition(":")
        raw = np.fromfile(name, dtype=np.uint8)
        raw = raw[: len(raw) // fmt.RECORD * fmt.RECORD].reshape(-1, fmt.RECORD)
        if count:
            if len(raw) < int(count):
                sys.exit(f"{name} holds {len(raw)} records, fewer than {count}")
            raw = raw[: int(count)]
        chunks.append(raw)
        starts.append(total)
        total += len(raw)
        if limit and total >= limit:
            break
    data = np.concatenate(chunks)
    return (data[:limit] if limit else data), starts


def game_starts(rec, file_starts):
    """Where a game begins: a file's first record, or the move number going
    back or the result changing (a file holds whole games in play order)."""
    full = rec[:, 28].astype(np.int32) | (rec[:, 29].astype(np.int32) << 8)
    new = np.zeros(len(rec), dtype=bool)
    new[1:] = (full[1:] < full[:-1]) | (rec[1:, 26] != rec[:-1, 26])
    new[[s for s in file_starts if s < len(rec)]] = True
    return new


def decode(rec):
    """Records -> (white features, black features, side to move, score, result
    for white, output bucket)."""
    n = len(rec)
    occ_bits = np.unpackbits(rec[:, 0:8], axis=1, bitorder="little").astype(bool)  # (n, 64)
    nib = np.empty((n, 32), dtype=np.int64)
    nib[:, 0::2] = rec[:, 8:24] & 15
    nib[:, 1::2] = rec[:, 8:24] >> 4
    # The k-th occupied square holds the k-th nibble.
    order = np.cumsum(occ_bits, axis=1) - 1
    piece = np.where(occ_bits, np.take_along_axis(nib, np.clip(order, 0, 31), axis=1), 0)
    score = rec[:, 24].astype(np.int16) | (rec[:, 25].astype(np.int16) << 8)
    result = rec[:, 26].astype(np.float32) / 2.0
    stm = rec[:, 27].astype(np.int64)
    bucket = BUCKET_OF_COUNT[occ_bits.sum(axis=1)]

    sq = np.broadcast_to(np.arange(64), (n, 64))
    colour, ptype = piece >> 3, piece & 7
    feats = []
    for persp in (0, 1):
        side = (colour != persp).astype(np.int64)
        s = sq if persp == 0 else sq ^ 56
        base, flip = 0, 0
        if fmt.KINGS > 1:
            slot = KING_SLOT[persp][np.argmax(piece == 6 + 8 * persp, axis=1)]
            base, flip = slot[:, :1], slot[:, 1:]
        f = np.where(piece > 0, base + (side * 6 + ptype - 1) * 64 + (s ^ flip), PAD)
        # Occupied squares first, then padding: 32 slots per position.
        f = np.sort(f, axis=1)[:, :32]
        feats.append(f)
    return feats[0], feats[1], stm, score.astype(np.float32), result, bucket


class Fused(torch.autograd.Function):
    """The whole network in one step with a hand-written backward: far fewer
    (2 x batch) x hidden temporaries than the generic one, and no skinny
    matrix products (this torch runs them on one thread, slowly). The
    first layer's gradient is a sparse (feature x position) matrix times the
    output gradient, which sums in the same order every run."""

    @staticmethod
    def forward(ctx, idx, bucket, ft_weight, ft_bias, out_weight, out_bias):
        n = idx.shape[0] // 2
        h = ft_weight.shape[1]
        c = torch.nn.functional.embedding_bag(idx, ft_weight, mode="sum")
        c.add_(ft_bias).clamp_(0.0, 1.0)
        act = c * c
        w = out_weight[bucket]  # each position's own output layer
        out = (act[:n] * w[:, :h]).sum(1) + (act[n:] * w[:, h:]).sum(1) + out_bias[bucket]
        ctx.save_for_backward(idx, bucket, c, act, w)
        ctx.rows, ctx.buckets = ft_weight.shape[0], out_weight.shape[0]
        return out

    @staticmethod
    def backward(ctx, g):
        idx, bucket, c, act, w = ctx.saved_tensors
        n, h = g.shape[0], w.shape[1] // 2
        g_out_bias = torch.zeros(ctx.buckets).index_add_(0, bucket, g)
        ga = g[:, None]
        g_out_weight = torch.zeros(ctx.buckets, 2 * h)
        g_out_weight[:, :h].index_add_(0, bucket, act[:n] * ga)
        g_out_weight[:, h:].index_add_(0, bucket, act[n:] * ga)
        # d(c * c)/dx: 2c inside (0, 1), zero outside; c becomes the gradient in place.
        c.mul_(2.0).masked_fill_(c >= 2.0, 0.0)
        c[:n].mul_(w[:, :h]).mul_(ga)
        c[n:].mul_(w[:, h:]).mul_(ga)
        g_acc = c
        g_ft_bias = g_acc.sum(0)
        feature = idx.reshape(-1)
        position = torch.arange(idx.shape[0]).repeat_interleave(idx.shape[1])
        real = feature != PAD  # the empty slot stays a zero row
        onehot = torch.sparse_coo_tensor(torch.stack([feature[real], position[real]]),
                                         torch.ones(int(real.sum())), (ctx.rows, idx.shape[0]))
        return None, None, torch.sparse.mm(onehot, g_acc), g_ft_bias, g_out_weight, g_out_bias


class Net(torch.nn.Module):
    def __init__(self, hidden):
        super().__init__()
        self.ft_weight = torch.nn.Parameter(torch.randn(fmt.INPUTS + 1, hidden) * 0.05)
        self.ft_bias = torch.nn.Parameter(torch.full((hidden,), 0.1))
        self.out_weight = torch.nn.Parameter(torch.randn(fmt.BUCKETS, 2 * hidden) * 0.02)
        self.out_bias = torch.nn.Parameter(torch.zeros(fmt.BUCKETS))
        with torch.no_grad():
            self.ft_weight[PAD].zero_()

    def forward(self, us, them, bucket):
        # Activation clamp(x, 0, 1) ** 2: the engine's x * x >> 8, in units of QA * QA / 256.
        return Fused.apply(torch.cat([us, them]), bucket, self.ft_weight, self.ft_bias,
                           self.out_weight, self.out_bias)  # value / SCALE


def fit_k(score, result_stm):
    """The K of sigmoid(score / K) that best predicts the result."""
    best = None
    for k in range(100, 1201, 10):
        p = 1.0 / (1.0 + np.exp(-np.clip(score / k, -50, 50)))
        err = float(np.mean((p - result_stm) ** 2))
        if best is None or err < best[0]:
            best = (err, k)
    return best[1]


def export(net, path, description):
    w = net.ft_weight.detach().numpy()[: fmt.INPUTS]
    q = lambda x, s: np.clip(np.round(x * s), -32767, 32767).astype(np.int64)  # noqa: E731
    ft_weight = q(w, fmt.QA)
    ft_bias = q(net.ft_bias.detach().numpy(), fmt.QA)
    out_weight = q(net.out_weight.detach().numpy(), fmt.QB)
    out_bias = np.round(net.out_bias.detach().numpy().astype(np.float64) * ACT_ONE * fmt.QB)
    out_bias = out_bias.astype(np.int64)
    fmt.write_net(path, ft_bias.tolist(), ft_weight.tolist(), out_weight.tolist(),
                  out_bias.tolist(), description)


def load_init(net, path):
    """The float weights a network file was quantised from, to within its
    rounding. A file without king buckets starts every bucket from its
    first layer, mirrored: the same outputs wherever both kings stand on
    files e-h (seen from their own sides)."""
    kings = fmt.file_kings(path)
    ft_bias, ft_weight, out_weight, out_bias, _ = fmt.read_net(path, kings)
    w = torch.tensor(ft_weight, dtype=torch.float32) / fmt.QA
    if kings != fmt.KINGS:
        if kings != 1:
            sys.exit(f"{path} has {kings} king buckets, this trainer {fmt.KINGS}")
        w = w.reshape(12, 8, 8, -1).flip(2).reshape(768, -1).repeat(fmt.KINGS, 1)
    with torch.no_grad():
        net.ft_weight[: fmt.INPUTS] = w
        net.ft_bias[:] = torch.tensor(ft_bias, dtype=torch.float32) / fmt.QA
        net.out_weight[:] = torch.tensor(out_weight, dtype=torch.float32) / fmt.QB
        net.out_bias[:] = torch.tensor(out_bias, dtype=torch.float64) / (ACT_ONE * fmt.QB)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("data", nargs="+", help="directories or files (FILE or FILE:COUNT) of datagen records")
    ap.add_argument("--out", default="eval/oskel.nnue")
    ap.add_argument("--positions", type=int, default=0, help="use at most this many (0: all)")
    ap.add_argument("--epochs", type=int, default=8)
    ap.add_argument("--batch", type=int, default=16384)
    ap.add_argument("--lr", type=float, default=0.002)
    ap.add_argument("--blend", type=float, default=0.7, help="weight of the score against the result")
    ap.add_argument("--k", type=float, default=0, help="K of the sigmoid (0: fitted to the data)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--validation", type=float, default=0.02, help="share of the games held out")
    ap.add_argument("--init", help="start from this network file (the engine's format) instead of random weights")
    args = ap.parse_args()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    start = time.time()

    paths = []
    for d in args.data:
        paths += sorted(glob.glob(os.path.join(d, "*.bin"))) if os.path.isdir(d) else [d]
    paths.sort(key=lambda p: (len(p.partition(":")[0]), p))  # gen-2 before gen-10
    rec, file_starts = load_records(paths, args.positions)
    rng = np.random.default_rng(args.seed)
    # Whole games are held out: positions of one game are too alike for a
    # held-out position of a trained game to test anything but memory.
    game = np.cumsum(game_starts(rec, file_starts)) - 1
    held = (rng.random(int(game[-1]) + 1) < args.validation)[game]
    val_idx, train_idx = np.flatnonzero(held), np.flatnonzero(~held)
    del game, held
    rec = rec[np.concatenate([rng.permutation(val_idx), rng.permutation(train_idx)])]
    n_val = max(1, len(val_idx))
    del val_idx, train_idx
    # Decoded in chunks; features kept as int16 (two perspectives, 32 slots).
    us = np.empty((len(rec), 32), dtype=np.int16)
    them = np.empty((len(rec), 32), dtype=np.int16)
    stm = np.empty(len(rec), dtype=np.int64)
    buckets = np.empty(len(rec), dtype=np.int8)
    score = np.empty(len(rec), dtype=np.float32)
    result = np.empty(len(rec), dtype=np.float32)
    for lo in range(0, len(rec), 1 << 18):  # small chunks: decode's temporaries are 20x the records
        hi = min(len(rec), lo + (1 << 18))
        wf, bf, s, sc, rw, bk = decode(rec[lo:hi])
        white = s[:, None] == 0
        us[lo:hi] = np.where(white, wf, bf)
        them[lo:hi] = np.where(white, bf, wf)
        stm[lo:hi], score[lo:hi], buckets[lo:hi] = s, sc, bk
        result[lo:hi] = np.where(s == 0, rw, 1.0 - rw)
    sample = slice(None, None, max(1, len(rec) // 2000000))  # K fits as well on 2 M positions
    fitted = fit_k(score[sample], result[sample])
    k = args.k or fitted
    target = (args.blend / (1.0 + np.exp(-np.clip(score / k, -50, 50))) + (1 - args.blend) * result).astype(np.float32)
    n_positions = len(rec)
    rec = rec[:32].copy()  # for the check after export; the rest is decoded
    print(f"{n_positions} positions from {len(paths)} files, K = {k} (fitted {fitted}), decoded in {time.time() - start:.0f} s",
          flush=True)

    t_us, t_them, t_target = torch.from_numpy(us), torch.from_numpy(them), torch.from_numpy(target)
    t_bucket = torch.from_numpy(buckets)
    net = Net(fmt.HIDDEN)
    if args.init:
        load_init(net, args.init)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, T_max=args.epochs)
    scale = fmt.SCALE / k
    limit = 32000.0 / (33 * fmt.QA)  # first-layer sums stay in the engine's int16
    # The output sums stay in int32: ACT_MAX * 2 * HIDDEN * |weight| + |bias| (the engine checks).
    out_limit = 2.0e9 / (fmt.ACT_MAX * 2 * fmt.HIDDEN * fmt.QB)
    bias_limit = 1.0e8 / (fmt.ACT_MAX * fmt.QB)

    def output(sel):  # value / SCALE of the positions sel picks
        return net(t_us[sel].long(), t_them[sel].long(), t_bucket[sel].long())

    def loss_of(lo, hi):
        pred = torch.sigmoid(output(slice(lo, hi)) * scale)
        return torch.mean((pred - t_target[lo:hi]) ** 2)

    for epoch in range(args.epochs):
        net.train()
        order = torch.randperm(n_positions - n_val) + n_val
        total, batches = 0.0, 0
        for i in range(0, len(order), args.batch):
            idx = order[i:i + args.batch]
            pred = torch.sigmoid(output(idx) * scale)
            loss = torch.mean((pred - t_target[idx]) ** 2)
            opt.zero_grad()
            loss.backward()
            opt.step()
            with torch.no_grad():
                net.ft_weight.clamp_(-limit, limit)
                net.ft_bias.clamp_(-limit, limit)
                net.out_weight.clamp_(-out_limit, out_limit)
                net.out_bias.clamp_(-bias_limit, bias_limit)
            total += float(loss)
            batches += 1
        sched.step()
        net.eval()
        with torch.no_grad():
            val = float(loss_of(0, n_val))
        print(f"epoch {epoch + 1}: train loss {total / batches:.6f}, validation loss {val:.6f}, "
              f"{time.time() - start:.0f} s", flush=True)

    desc = (f"Oskel {fmt.INPUTS}->{fmt.HIDDEN}x2->1 squared, {fmt.BUCKETS} output buckets, "
            + (f"{fmt.KINGS} king buckets mirrored, " if fmt.KINGS > 1 else "") +
            f"{n_positions} positions, {args.epochs} epochs, "
            f"K {k}, blend {args.blend}, seed {args.seed}"
            + (f", from {os.path.basename(args.init)}" if args.init else ""))
    export(net, args.out, desc)

    # The quantised network against the float one on a few validation positions.
    qnet = fmt.read_net(args.out)
    diffs = []
    with torch.no_grad():
        for i in range(min(32, n_val)):
            pieces = [(p, s) for p, s in decode_pieces(rec[i])]
            ref = fmt.evaluate(qnet, pieces, int(stm[i]))
            flt = float(output(slice(i, i + 1))[0]) * fmt.SCALE
            diffs.append(abs(ref - flt))
    print(f"wrote {args.out} ({desc}); quantised vs float: mean |diff| {np.mean(diffs):.1f}, "
          f"max {np.max(diffs):.1f} engine units; {time.time() - start:.0f} s in all", flush=True)


def decode_pieces(r):
    occ = int.from_bytes(bytes(r[0:8]), "little")
    out, n = [], 0
    for s in range(64):
        if occ >> s & 1:
            out.append(((r[8 + n // 2] >> (4 * (n & 1))) & 15, s))
            n += 1
    return out


if __name__ == "__main__":
    sys.exit(main())
