"""The engine's network file format and its integer forward pass, in plain
Python (no numpy): the trainer's exporter, the tests' reference and the
training-data reader share it.

File, little-endian: b"OSKN", u32 version, u32 hash of the layer sizes and
scales, u32 description length, description, i16 first-layer biases
[HIDDEN], i16 first-layer weights [INPUTS][HIDDEN], i16 output weights
[2 * HIDDEN], i32 output bias. The engine's eval/nnue.h holds the same.
"""
import struct

INPUTS, HIDDEN, QA, QB, SCALE = 768, 256, 255, 64, 400
VERSION = 1
MAGIC = b"OSKN"
RECORD = 32  # bytes per training position (tools/datagen.cpp)


def arch_hash(sizes=(INPUTS, HIDDEN, 1, QA, QB, SCALE)):
    h = 2166136261
    for v in sizes:
        for b in struct.pack("<I", v):
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def write_net(path, ft_bias, ft_weight, out_weight, out_bias, description,
              version=VERSION, hash_value=None):
    """ft_weight: INPUTS rows of HIDDEN ints; all values already quantised."""
    desc = description.encode("utf-8")
    parts = [MAGIC, struct.pack("<III", version, arch_hash() if hash_value is None else hash_value,
                                len(desc)), desc,
             struct.pack("<%dh" % HIDDEN, *ft_bias)]
    for row in ft_weight:
        parts.append(struct.pack("<%dh" % HIDDEN, *row))
    parts.append(struct.pack("<%dh" % (2 * HIDDEN), *out_weight))
    parts.append(struct.pack("<i", out_bias))
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_net(path):
    data = read_bytes(path)
    assert data[:4] == MAGIC
    version, h, n = struct.unpack_from("<III", data, 4)
    assert version == VERSION and h == arch_hash()
    off = 16 + n
    ft_bias = list(struct.unpack_from("<%dh" % HIDDEN, data, off))
    off += 2 * HIDDEN
    flat = struct.unpack_from("<%dh" % (INPUTS * HIDDEN), data, off)
    ft_weight = [flat[i * HIDDEN:(i + 1) * HIDDEN] for i in range(INPUTS)]
    off += 2 * INPUTS * HIDDEN
    out_weight = list(struct.unpack_from("<%dh" % (2 * HIDDEN), data, off))
    off += 4 * HIDDEN
    (out_bias,) = struct.unpack_from("<i", data, off)
    return ft_bias, ft_weight, out_weight, out_bias, data[16:16 + n].decode("utf-8")


PIECE_CHARS = " PNBRQK  pnbrqk"


def features(pieces, perspective):
    """pieces: list of (piece code 1..6 / 9..14, square); perspective 0 white, 1 black."""
    out = []
    for pc, sq in pieces:
        colour, ptype = pc >> 3, pc & 7
        side = 1 if colour != perspective else 0
        out.append((side * 6 + ptype - 1) * 64 + (sq if perspective == 0 else sq ^ 56))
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
            total += min(max(a, 0), QA) * out_weight[half * HIDDEN + i]
    raw = (total + out_bias) * SCALE
    q = abs(raw) // (QA * QB)
    return q if raw >= 0 else -q


def material_net():
    """A network that counts material only: the placeholder before training."""
    values = {1: 4, 2: 12, 3: 12, 4: 20, 5: 36, 6: 0}
    ft_weight = [[0] * HIDDEN for _ in range(INPUTS)]
    for ptype, v in values.items():
        for sq in range(64):
            ft_weight[(ptype - 1) * 64 + sq][0] = v  # own pieces into neuron 0
    out_weight = [0] * (2 * HIDDEN)
    out_weight[0], out_weight[HIDDEN] = 2530, -2530  # 4 units of material = 248
    return [0] * HIDDEN, ft_weight, out_weight, 0
