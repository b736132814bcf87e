"""The trainer's data path: records decoded into the network's features as
the reference does, and the on-disk shuffle, which must keep every record,
hold out whole games and repeat for a seed. Needs numpy (Debian's
python3-numpy); where only the system's interpreter has it, the checks run
there."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import nnue_format as fmt  # noqa: E402

try:
    import numpy as np
    import nnue_data as data
except ImportError:
    np = data = None

SYSTEM_PYTHON = "/usr/bin/python3"

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
    "8/2k5/8/8/8/8/5K2/7R w - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/1Q4K1 b - - 0 1",
    "4k3/8/8/3q4/8/8/8/R3K2R w KQ - 0 1",
]


def pack(fen, score, result, fullmove):
    """One datagen record of fen."""
    pieces, stm = fmt.fen_pieces(fen)
    pieces.sort(key=lambda p: p[1])
    occupied = sum(1 << sq for _, sq in pieces)
    nibbles = bytearray(16)
    for n, (pc, _) in enumerate(pieces):
        nibbles[n // 2] |= pc << (4 * (n & 1))
    return struct.pack("<Q16shBBHBB", occupied, bytes(nibbles), score, result, stm, fullmove, 0, 0)


def games(first, count):
    """count games of 3 to 7 records; each record's score names its game."""
    out = []
    for g in range(first, first + count):
        for ply in range(3 + g % 5):
            out.append(pack(FENS[(g + ply) % len(FENS)], g, g % 3, 1 + ply))
    return out


@unittest.skipIf(np is None, "numpy is not installed")
class Decode(unittest.TestCase):
    def test_features_scores_and_buckets_match_the_reference(self):
        recs = [pack(f, 17 * i - 40, i % 3, 5) for i, f in enumerate(FENS)]
        rec = np.frombuffer(b"".join(recs), dtype=np.uint8).reshape(-1, fmt.RECORD)
        white, black, stm, score, result, bucket = data.decode(rec)
        for i, fen in enumerate(FENS):
            pieces, side = fmt.fen_pieces(fen)
            with self.subTest(fen=fen):
                for persp, got in ((0, white[i]), (1, black[i])):
                    want = sorted(fmt.features(pieces, persp)) + [data.PAD] * (32 - len(pieces))
                    self.assertEqual(sorted(int(x) for x in got), sorted(want))
                self.assertEqual((int(stm[i]), float(score[i]), float(result[i]), int(bucket[i])),
                                 (side, 17 * i - 40, (i % 3) / 2.0, fmt.bucket(len(pieces))))


@unittest.skipIf(np is None, "numpy is not installed")
class Shuffle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.saved = data.BUCKET_RECORDS, data.SCAN_RECORDS
        # Several buckets, and games cut across the reads.
        data.BUCKET_RECORDS, data.SCAN_RECORDS = 16, 7
        parts = games(0, 30), games(30, 25)
        self.recs = parts[0] + parts[1]
        self.files = []
        for i, part in enumerate(parts):
            path = os.path.join(self.dir, "gen-%d.bin" % i)
            with open(path, "wb") as f:
                f.write(b"".join(part))
            self.files.append((path, len(part)))

    def tearDown(self):
        data.BUCKET_RECORDS, data.SCAN_RECORDS = self.saved
        shutil.rmtree(self.dir)

    def read(self, path):
        raw = fmt.read_bytes(path)
        return [raw[i:i + fmt.RECORD] for i in range(0, len(raw), fmt.RECORD)]

    def test_every_record_kept_once_and_whole_games_held_out(self):
        work = os.path.join(self.dir, "work")
        train, val = data.prepare(self.files, work, 3, 0.3)
        t, v = self.read(train), self.read(val)
        self.assertEqual(sorted(t + v), sorted(self.recs))
        self.assertNotEqual(t, [r for r in self.recs if r in set(t)], "not shuffled")
        game = lambda r: struct.unpack_from("<h", r, 24)[0]  # noqa: E731
        self.assertFalse({game(r) for r in t} & {game(r) for r in v}, "a game on both sides")
        self.assertTrue(v, "nothing held out")
        self.assertEqual(sorted(os.listdir(work)), ["manifest.json", "train.bin", "validation.bin"])

    def test_a_seed_repeats_and_the_same_data_is_not_shuffled_again(self):
        a, b = os.path.join(self.dir, "a"), os.path.join(self.dir, "b")
        first = [self.read(p) for p in data.prepare(self.files, a, 5, 0.2)]
        self.assertEqual([self.read(p) for p in data.prepare(self.files, b, 5, 0.2)], first)
        stamp = os.path.getmtime(os.path.join(a, "train.bin"))
        data.prepare(self.files, a, 5, 0.2)
        self.assertEqual(os.path.getmtime(os.path.join(a, "train.bin")), stamp)
        other = [self.read(p) for p in data.prepare(self.files, a, 6, 0.2)]
        self.assertNotEqual(other, first)

    def test_gather_takes_counts_and_a_limit(self):
        (p0, n0), (p1, n1) = self.files
        self.assertEqual(data.gather([p0 + ":10", p1], 0), [(p0, 10), (p1, n1)])
        self.assertEqual(data.gather([p0, p1], n0 + 5), [(p0, n0), (p1, 5)])
        with self.assertRaises(SystemExit):
            data.gather([p0 + ":%d" % (n0 + 1)], 0)


@unittest.skipUnless(np is None and os.path.exists(SYSTEM_PYTHON), "numpy is importable here")
class InTheSystemInterpreter(unittest.TestCase):
    def test_the_checks_pass_where_numpy_is(self):
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import numpy"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("numpy is not installed")
        run = subprocess.run([SYSTEM_PYTHON, "-m", "unittest", "test_nnue_data"], capture_output=True,
                             text=True, cwd=os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
