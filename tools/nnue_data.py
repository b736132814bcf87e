"""Training data for the network: datagen's 32-byte records, shuffled on
disk into a training and a validation file (whole games held out), and
decoded into the network's features a chunk at a time, so that memory does
not grow with the data. Needs numpy."""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnue_format as fmt  # noqa: E402

PAD = fmt.INPUTS  # feature index of an empty slot (a zero row)
BUCKET_OF_COUNT = np.array([fmt.bucket(n) for n in range(65)], dtype=np.int8)
# fmt.king_slot by perspective and king square: (first input, square flip).
KING_SLOT = np.array([[fmt.king_slot(p, k) for k in range(64)] for p in (0, 1)], dtype=np.int64)


BUCKET_RECORDS = 1 << 23  # records of one shuffle bucket (256 MB), shuffled in memory
CHUNK_RECORDS = 1 << 21  # records decoded at a time for training
VALIDATION_MAX = 1 << 21  # validation positions scored after each epoch
SCAN_RECORDS = 1 << 20  # records read at a time while shuffling


def gather(paths, limit):
    """paths: files, each optionally "FILE:COUNT" for its first COUNT records.
    Returns (file, records used) pairs, at most limit records in all (0: all)."""
    files, total = [], 0
    for p in paths:
        name, _, count = p.partition(":")
        have = os.path.getsize(name) // fmt.RECORD
        if count:
            if have < int(count):
                sys.exit(f"{name} holds {have} records, fewer than {count}")
            have = int(count)
        if limit:
            have = min(have, limit - total)
        if have > 0:
            files.append((name, have))
            total += have
        if limit and total >= limit:
            break
    if not files:
        sys.exit("no training positions")
    return files


def new_games(rec, prev):
    """Where a game begins: the move number going back or the result changing
    against the record before (prev, None at a file's start): a file holds
    whole games in play order."""
    full = rec[:, 28].astype(np.int32) | (rec[:, 29].astype(np.int32) << 8)
    new = np.zeros(len(rec), dtype=bool)
    new[1:] = (full[1:] < full[:-1]) | (rec[1:, 26] != rec[:-1, 26])
    if prev is None:
        new[0] = True
    else:
        prev_full = int(prev[28]) | (int(prev[29]) << 8)
        new[0] = full[0] < prev_full or rec[0, 26] != prev[26]
    return new


class Buckets:
    """Records scattered at random over files of about BUCKET_RECORDS each;
    each is then shuffled in memory and appended to one file: a whole
    shuffle with memory for one bucket."""

    def __init__(self, folder, name, expected, rng):
        self.count = max(1, -(-expected // BUCKET_RECORDS))
        self.paths = [os.path.join(folder, f"{name}-{i}.part") for i in range(self.count)]
        self.files = [open(p, "wb") for p in self.paths]
        self.rng = rng
        self.records = 0

    def add(self, rec):
        where = self.rng.integers(0, self.count, size=len(rec))
        order = np.argsort(where, kind="stable")
        bounds = np.searchsorted(where[order], np.arange(self.count + 1))
        for b in range(self.count):
            part = rec[order[bounds[b]:bounds[b + 1]]]
            if len(part):
                self.files[b].write(part.tobytes())
        self.records += len(rec)

    def finish(self, out):
        with open(out, "wb") as f:
            for file, path in zip(self.files, self.paths):
                file.close()
                part = np.fromfile(path, dtype=np.uint8).reshape(-1, fmt.RECORD)
                f.write(part[self.rng.permutation(len(part))].tobytes())
                del part
                os.remove(path)
        return self.records


def prepare(files, folder, seed, validation):
    """Shuffles the positions to folder/train.bin and folder/validation.bin,
    holding out whole games (a held-out position of a trained game would
    test memory). Reused when the same files and settings made them."""
    os.makedirs(folder, exist_ok=True)
    manifest = json.dumps({"files": [(os.path.abspath(n), c, os.path.getsize(n), os.path.getmtime(n))
                                     for n, c in files], "seed": seed, "validation": validation})
    mpath = os.path.join(folder, "manifest.json")
    train, val = os.path.join(folder, "train.bin"), os.path.join(folder, "validation.bin")
    if os.path.exists(mpath) and os.path.exists(train) and os.path.exists(val):
        with open(mpath) as f:
            if f.read() == manifest:
                return train, val
    if os.path.exists(mpath):
        os.remove(mpath)
    rng = np.random.default_rng(seed)
    total = sum(c for _, c in files)
    kept = Buckets(folder, "train", total, rng)
    held = Buckets(folder, "validation", int(total * validation * 2) + 1, rng)
    for name, count in files:
        data = np.memmap(name, dtype=np.uint8, mode="r", shape=(count, fmt.RECORD))
        prev, out = None, False
        for lo in range(0, count, SCAN_RECORDS):
            rec = np.array(data[lo:lo + SCAN_RECORDS])
            new = new_games(rec, prev)
            # Each new game is held out or not; the first entry is the game
            # that goes on from the chunk before.
            flags = np.concatenate([[out], rng.random(int(new.sum())) < validation])
            out_of = flags[np.cumsum(new)]
            kept.add(rec[~out_of])
            held.add(rec[out_of])
            prev, out = rec[-1].copy(), bool(flags[-1])
        del data
    n_train, n_val = kept.finish(train), held.finish(val)
    if n_train == 0 or n_val == 0:
        sys.exit(f"{n_train} training and {n_val} validation positions: too few games")
    with open(mpath, "w") as f:
        f.write(manifest)
    return train, val


def records(path):
    size = os.path.getsize(path) // fmt.RECORD
    return np.memmap(path, dtype=np.uint8, mode="r", shape=(size, fmt.RECORD))


def scores(rec):
    """The records' search scores (side to move's view, engine units)."""
    return rec[:, 24:26].copy().view(np.int16).reshape(-1)


def decode(rec):
    """Records -> (white features, black features, side to move, score, result
    for white, output bucket); the features of a position fill its first
    slots, in square order, and padding the rest."""
    n = len(rec)
    occ_bits = np.unpackbits(rec[:, 0:8], axis=1, bitorder="little").view(bool)  # (n, 64)
    # One entry per piece: its position, its square, and the k-th occupied
    # square holds the k-th nibble.
    rows, sqs = np.nonzero(occ_bits)
    counts = np.bincount(rows, minlength=n)
    k = np.arange(len(rows)) - (np.cumsum(counts) - counts)[rows]
    piece = (rec[rows, 8 + (k >> 1)] >> ((k & 1) << 2)).astype(np.int32) & 15
    score = scores(rec)
    result = rec[:, 26].astype(np.float32) / 2.0
    stm = rec[:, 27].astype(np.int64)
    bucket = BUCKET_OF_COUNT[counts]

    colour, ptype, sqs = piece >> 3, piece & 7, sqs.astype(np.int32)
    feats = []
    for persp in (0, 1):
        side = (colour != persp).astype(np.int32)
        s = sqs if persp == 0 else sqs ^ 56
        f = (side * 6 + ptype - 1) * 64
        if fmt.KINGS > 1:
            king = piece == 6 + 8 * persp
            king_sq = np.zeros(n, dtype=np.int64)
            king_sq[rows[king]] = sqs[king]
            slot = KING_SLOT[persp][king_sq]
            f = f + slot[rows, 0] + (s ^ slot[rows, 1])
        else:
            f = f + s
        out = np.full((n, 32), PAD, dtype=np.int16)
        out[rows, k] = f
        feats.append(out)
    return feats[0], feats[1], stm, score.astype(np.float32), result, bucket


def features(rec, k, blend):
    """Records -> (side to move's features, the other side's, output bucket,
    target): the features int16, 32 slots a perspective."""
    n = len(rec)
    us = np.empty((n, 32), dtype=np.int16)
    them = np.empty((n, 32), dtype=np.int16)
    buckets = np.empty(n, dtype=np.int8)
    target = np.empty(n, dtype=np.float32)
    for lo in range(0, n, 1 << 18):  # small steps: decode's temporaries are 10x the records
        hi = min(n, lo + (1 << 18))
        wf, bf, s, sc, rw, bk = decode(rec[lo:hi])
        white = s[:, None] == 0
        us[lo:hi] = np.where(white, wf, bf)
        them[lo:hi] = np.where(white, bf, wf)
        buckets[lo:hi] = bk
        result = np.where(s == 0, rw, 1.0 - rw)
        target[lo:hi] = blend / (1.0 + np.exp(-np.clip(sc / k, -50, 50))) + (1 - blend) * result
    return us, them, buckets, target
