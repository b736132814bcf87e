"""The engine's network file format and its integer forward pass, in plain
Python (no numpy): the trainer's exporter, the tests' reference and the
training-data reader share it.

File, little-endian: b"OSKN", u32 version, u32 hash of the layer sizes and
scales, u32 description length, description, i16 first-layer biases
[HIDDEN], i16 first-layer weights [INPUTS][HIDDEN], i16 output weights
[BUCKETS][2 * HIDDEN], i32 output biases [BUCKETS]. The engine's
eval/nnue.h holds the same.
"""
import os
import struct

QA, QB, SCALE = 255, 1024, 400
# Another width for experiments, matching an engine built with -DOSKEL_NNUE_HIDDEN=N.
HIDDEN = int(os.environ.get("OSKEL_NNUE_HIDDEN", "512"))
# King buckets (4 mirrored, or 1: none), matching an engine built with -DOSKEL_NNUE_KINGS=N.
KINGS = int(os.environ.get("OSKEL_NNUE_KINGS", "4"))
assert KINGS in (1, 4)
INPUTS = 768 * KINGS
# Output layers by piece count (8, or 16), matching -DOSKEL_NNUE_BUCKETS=N.
BUCKETS = int(os.environ.get("OSKEL_NNUE_BUCKETS", "8"))
assert BUCKETS in (8, 16)
ACT_MAX = QA * QA >> 8  # the squared activation's top
VERSION = 2
MAGIC = b"OSKN"
RECORD = 32  # bytes per training position (tools/datagen.cpp)


def arch_hash(kings=KINGS, hidden=HIDDEN, buckets=BUCKETS):
    sizes = (768 * kings, hidden, buckets, QA, QB, SCALE, 2) + ((kings, 1) if kings > 1 else ())
    h = 2166136261
    for v in sizes:
        for b in struct.pack("<I", v):
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def bucket(piece_count):
    """The output layer of a position with piece_count pieces."""
    return (piece_count - 1) // (32 // BUCKETS) if piece_count > 0 else 0


def write_net(path, ft_bias, ft_weight, out_weight, out_bias, description,
              version=VERSION, hash_value=None):
    """ft_weight: INPUTS rows of HIDDEN ints; out_weight: BUCKETS rows of
    2 * HIDDEN; out_bias: BUCKETS ints; all values already quantised."""
    desc = description.encode("utf-8")
    parts = [MAGIC, struct.pack("<III", version, arch_hash() if hash_value is None else hash_value,
                                len(desc)), desc,
             struct.pack("<%dh" % HIDDEN, *ft_bias)]
    for row in ft_weight:
        parts.append(struct.pack("<%dh" % HIDDEN, *row))
    for row in out_weight:
        parts.append(struct.pack("<%dh" % (2 * HIDDEN), *row))
    parts.append(struct.pack("<%di" % BUCKETS, *out_bias))
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def file_shape(path):
    """A network file's king bucket count, first-layer width and output
    bucket count, or None."""
    data = read_bytes(path)
    h = struct.unpack_from("<I", data, 8)[0]
    return next(((k, w, b) for w in range(16, 4097, 16) for k in (1, 4) for b in (8, 16)
                 if arch_hash(k, w, b) == h), None)


def read_net(path, kings=KINGS, hidden=HIDDEN, buckets=BUCKETS):
    data = read_bytes(path)
    assert data[:4] == MAGIC
    version, h, n = struct.unpack_from("<III", data, 4)
    assert version == VERSION and h == arch_hash(kings, hidden, buckets)
    INPUTS, HIDDEN, BUCKETS = 768 * kings, hidden, buckets
    off = 16 + n
    ft_bias = list(struct.unpack_from("<%dh" % HIDDEN, data, off))
    off += 2 * HIDDEN
    flat = struct.unpack_from("<%dh" % (INPUTS * HIDDEN), data, off)
    ft_weight = [flat[i * HIDDEN:(i + 1) * HIDDEN] for i in range(INPUTS)]
    off += 2 * INPUTS * HIDDEN
    flat = struct.unpack_from("<%dh" % (BUCKETS * 2 * HIDDEN), data, off)
    out_weight = [flat[b * 2 * HIDDEN:(b + 1) * 2 * HIDDEN] for b in range(BUCKETS)]
    off += BUCKETS * 4 * HIDDEN
    out_bias = list(struct.unpack_from("<%di" % BUCKETS, data, off))
    return ft_bias, ft_weight, out_weight, out_bias, data[16:16 + n].decode("utf-8")


PIECE_CHARS = " PNBRQK  pnbrqk"


def king_slot(perspective, king):
    """The first input of the king's bucket and the square flip (7: files
    mirrored), from the king's square seen from the perspective's side."""
    if KINGS == 1:
        return 0, 0
    k = king if perspective == 0 else king ^ 56
    flip = 7 if k & 7 >= 4 else 0
    file, rank = (k ^ flip) & 7, k >> 3
    return 768 * (file >> 1 if rank == 0 else 2 if rank == 1 else 3), flip


def features(pieces, perspective):
    """pieces: list of (piece code 1..6 / 9..14, square); perspective 0 white, 1 black."""
    king = next(sq for pc, sq in pieces if pc == 6 + 8 * perspective)
    base, flip = king_slot(perspective, king)
    out = []
    for pc, sq in pieces:
        colour, ptype = pc >> 3, pc & 7
        side = 1 if colour != perspective else 0
        out.append(base + (side * 6 + ptype - 1) * 64 + ((sq if perspective == 0 else sq ^ 56) ^ flip))
    return out


def fen_pieces(fen):
    board, side = fen.split()[:2]
    pieces, sq = [], 56
    for ch in board:
        if ch == "/":
            sq -= 16
        elif ch.isdigit():
            sq += int(ch)
        else:
            pieces.append((PIECE_CHARS.index(ch), sq))
            sq += 1
    return pieces, 0 if side == "w" else 1


def evaluate(net, pieces, stm):
    """The engine's integer forward pass: side to move's value in engine units."""
    ft_bias, ft_weight, out_weight, out_bias, _ = net
    b = bucket(len(pieces))
    total = 0
    for half, persp in enumerate((stm, stm ^ 1)):
        acc = list(ft_bias)
        for f in features(pieces, persp):
            row = ft_weight[f]
            for i in range(HIDDEN):
                acc[i] += row[i]
        for i in range(HIDDEN):
            # The engine's first layer is int16: it wraps like the engine's.
            a = (acc[i] + 32768) % 65536 - 32768
            x = min(max(a, 0), QA)
            total += (x * x >> 8) * out_weight[b][half * HIDDEN + i]
    raw = (total + out_bias[b]) * SCALE * 256
    q = abs(raw) // (QA * QA * QB)
    return q if raw >= 0 else -q


def material_net():
    """A network that sees material only (a test fixture): each side's
    material in one neuron, squared, weighed differently by bucket."""
    values = {1: 40, 2: 120, 3: 120, 4: 200, 5: 360, 6: 0}
    ft_weight = [[0] * HIDDEN for _ in range(INPUTS)]
    for ptype, v in values.items():
        for sq in range(64):
            for k in range(KINGS):
                ft_weight[k * 768 + (ptype - 1) * 64 + sq][0] = v  # own pieces into neuron 0
    out_weight = [[0] * (2 * HIDDEN) for _ in range(BUCKETS)]
    for b in range(BUCKETS):
        out_weight[b][0], out_weight[b][HIDDEN] = 1000 + 100 * b, -1000 - 100 * b
    return [0] * HIDDEN, ft_weight, out_weight, [10 * b for b in range(BUCKETS)]
