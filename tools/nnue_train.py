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
import os
import sys
import threading
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnue_data as data  # noqa: E402
import nnue_format as fmt  # noqa: E402

ACT_ONE = fmt.QA * fmt.QA / 256  # the engine's activation for a float 1.0
PAD = data.PAD


def peak_rss_mb():
    try:
        import resource
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    except ImportError:
        return 0.0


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
    files e-h (seen from their own sides). A narrower file fills the first
    neurons; the others keep their random first layer and start with zero
    output weights, so the widened network begins with the file's outputs.
    A file of 8 output buckets gives each of its buckets' two halves of 16
    its weights."""
    shape = fmt.file_shape(path)
    if shape is None:
        sys.exit(f"{path}: not a network of a layout this trainer knows")
    kings, hidden, buckets = shape
    if hidden > fmt.HIDDEN:
        sys.exit(f"{path} is {hidden} wide, this trainer {fmt.HIDDEN}")
    if buckets > fmt.BUCKETS:
        sys.exit(f"{path} has {buckets} output buckets, this trainer {fmt.BUCKETS}")
    ft_bias, ft_weight, out_weight, out_bias, _ = fmt.read_net(path, kings, hidden, buckets)
    w = torch.tensor(ft_weight, dtype=torch.float32) / fmt.QA
    if kings != fmt.KINGS:
        if kings != 1:
            sys.exit(f"{path} has {kings} king buckets, this trainer {fmt.KINGS}")
        w = w.reshape(12, 8, 8, -1).flip(2).reshape(768, -1).repeat(fmt.KINGS, 1)
    ow = torch.tensor(out_weight, dtype=torch.float32) / fmt.QB
    ob = torch.tensor(out_bias, dtype=torch.float64)
    if buckets < fmt.BUCKETS:
        ow = ow.repeat_interleave(fmt.BUCKETS // buckets, 0)
        ob = ob.repeat_interleave(fmt.BUCKETS // buckets)
    h = fmt.HIDDEN
    with torch.no_grad():
        net.ft_weight[: fmt.INPUTS, :hidden] = w
        net.ft_bias[:hidden] = torch.tensor(ft_bias, dtype=torch.float32) / fmt.QA
        net.out_weight.zero_()
        net.out_weight[:, :hidden] = ow[:, :hidden]
        net.out_weight[:, h:h + hidden] = ow[:, hidden:]
        net.out_bias[:] = ob / (ACT_ONE * fmt.QB)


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
    ap.add_argument("--work", default="data/train-shuffled",
                    help="folder for the shuffled copy of the data (kept and reused for the same data)")
    ap.add_argument("--init", help="start from this network file (the engine's format) instead of random weights")
    args = ap.parse_args()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    start = time.time()

    paths = []
    for d in args.data:
        paths += sorted(glob.glob(os.path.join(d, "*.bin"))) if os.path.isdir(d) else [d]
    paths.sort(key=lambda p: (len(p.partition(":")[0]), p))  # gen-2 before gen-10
    files = data.gather(paths, args.positions)
    train_path, val_path = data.prepare(files, args.work, args.seed, args.validation)
    train, val = data.records(train_path), data.records(val_path)
    n_train = len(train)
    # K fits as well on 2 M positions; the shuffled file's first ones are a sample.
    sample = np.array(train[:2000000])
    score = data.scores(sample).astype(np.float32)
    result = sample[:, 26].astype(np.float32) / 2.0
    fitted = fit_k(score, np.where(sample[:, 27] == 0, result, 1.0 - result))
    k = args.k or fitted
    del sample, score, result
    shuffled = time.time() - start
    v_rec = np.array(val[:data.VALIDATION_MAX])
    v_us, v_them, v_bucket, v_target = (torch.from_numpy(a) for a in data.features(v_rec, k, args.blend))
    print(f"{n_train + len(val)} positions from {len(paths)} files ({len(val)} held out, "
          f"{len(v_rec)} of them scored), K = {k} (fitted {fitted}), shuffled in {time.time() - start:.0f} s",
          flush=True)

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
    chunks = -(-n_train // data.CHUNK_RECORDS)
    rng = np.random.default_rng(args.seed)

    def decoded(order):
        """The chunks in this order, each decoded while the one before trains."""
        ready = [None]

        def work(c):
            lo = c * data.CHUNK_RECORDS
            ready[0] = data.features(np.array(train[lo:lo + data.CHUNK_RECORDS]), k, args.blend)

        worker = threading.Thread(target=work, args=(order[0],))
        worker.start()
        for i in range(len(order)):
            worker.join()
            chunk = ready[0]
            if i + 1 < len(order):
                worker = threading.Thread(target=work, args=(order[i + 1],))
                worker.start()
            yield tuple(torch.from_numpy(a) for a in chunk)

    trained = 0
    for epoch in range(args.epochs):
        net.train()
        total, batches = 0.0, 0
        for us, them, bucket, target in decoded(rng.permutation(chunks)):
            order = torch.randperm(len(target))
            for i in range(0, len(order), args.batch):
                idx = order[i:i + args.batch]
                pred = torch.sigmoid(net(us[idx].long(), them[idx].long(), bucket[idx].long()) * scale)
                loss = torch.mean((pred - target[idx]) ** 2)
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
            trained += len(target)
        sched.step()
        net.eval()
        with torch.no_grad():
            val_loss = 0.0
            for lo in range(0, len(v_target), args.batch):
                sel = slice(lo, lo + args.batch)
                pred = torch.sigmoid(net(v_us[sel].long(), v_them[sel].long(), v_bucket[sel].long()) * scale)
                val_loss += float(torch.sum((pred - v_target[sel]) ** 2))
        elapsed = time.time() - start
        print(f"epoch {epoch + 1}: train loss {total / batches:.6f}, validation loss {val_loss / len(v_target):.6f}, "
              f"{elapsed:.0f} s, {trained / max(1e-9, elapsed - shuffled):.0f} positions/s, "
              f"{peak_rss_mb():.0f} MB peak resident", flush=True)
    n_positions = n_train + len(val)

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
        for i in range(min(32, len(v_rec))):
            stm = int(v_rec[i][27])
            ref = fmt.evaluate(qnet, decode_pieces(v_rec[i]), stm)
            flt = float(net(v_us[i:i + 1].long(), v_them[i:i + 1].long(), v_bucket[i:i + 1].long())[0]) * fmt.SCALE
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
