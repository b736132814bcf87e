"""datagen and its driver on failure: bad arguments, a write that fails, a
file another datagen holds, a file that is not datagen's, a child that fails."""
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATAGEN = os.environ.get("OSKEL_DATAGEN_BIN", os.path.join(ROOT, "build", "release", "datagen"))
DRIVER = os.path.join(ROOT, "tools", "datagen.py")
HANG = 120  # only so that a hang fails instead of blocking

# One position as datagen writes it: kings on e1 and e8, white to move, a draw.
GOOD = struct.pack("<Q16shBBHBB", (1 << 4) | (1 << 60), bytes([6 | 14 << 4]) + bytes(15), 12, 1, 0, 20, 3, 0)


def datagen(*args, **kw):
    return subprocess.run([DATAGEN, *args], capture_output=True, timeout=HANG, **kw)


@unittest.skipUnless(os.path.exists(DATAGEN), "datagen is not built")
class Datagen(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "gen.bin")

    def tearDown(self):
        self.dir.cleanup()

    def test_bad_arguments_are_refused_with_a_usage_line(self):
        cases = [
            ["-1"], ["0"], ["abc"], ["400x"], [""], ["99999999999999999999"],  # nodes
            ["400", "-1"], ["400", "x"], ["400", "18446744073709551616"],  # seed
            ["400", "5", "0"], ["400", "5", "-10"], ["400", "5", "ten"],  # positions
            ["400", "5", "10", "Neural"], ["400", "5", "10", "Network", "extra"],
            ["400", "5", "10", "Network", "0"], ["400", "5", "10", "Network", "1025"],  # hash
            ["400", "5", "10", "Network", "16", "extra"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = datagen(self.path, *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"usage: datagen FILE", r.stderr)
                self.assertFalse(os.path.exists(self.path))

    def test_a_failed_write_is_reported_and_ends_the_run(self):
        limit = 4096  # about two games

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        r = datagen(self.path, "300", "5", "5000", preexec_fn=small_files)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"writing failed", r.stderr)
        self.assertLessEqual(os.path.getsize(self.path), limit)

    def test_a_second_datagen_on_the_same_file_is_refused(self):
        first = subprocess.Popen([DATAGEN, self.path, "300", "5", str(10**9)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + HANG
            while not (os.path.exists(self.path) and os.path.getsize(self.path)) and time.monotonic() < end:
                time.sleep(0.05)
            r = datagen(self.path, "300", "6", "1")
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"in use by another datagen", r.stderr)
            self.assertIsNone(first.poll())
        finally:
            first.kill()
            first.wait()

    def test_a_file_that_is_not_datagen_records_is_refused_and_left_alone(self):
        with open(os.path.join(ROOT, "eval", "oskel.nnue"), "rb") as f:
            network = f.read()

        def field(offset, value):
            return GOOD[:offset] + bytes([value]) + GOOD[offset + 1:]

        cases = [
            ("a network", network),
            ("text", b"some notes\n" * 10),
            ("zeros", bytes(64)),
            ("less than one record", b"\x01" * 7),
            ("side 2", GOOD + field(27, 2)),
            ("result 3", GOOD + field(26, 3)),
            ("reserved set", GOOD + field(31, 1)),
            ("code 7", GOOD + field(8, 7 | 14 << 4)),
            ("two white kings", GOOD + field(8, 6 | 6 << 4)),
            ("a code past the last piece", GOOD + field(9, 1)),
            ("a pawn on the back rank", GOOD + struct.pack("<Q", (1 << 0) | (1 << 4) | (1 << 60))
             + bytes([1 | 6 << 4, 14]) + GOOD[10:]),
        ]
        for name, data in cases:
            with self.subTest(name):
                with open(self.path, "wb") as f:
                    f.write(data)
                r = datagen(self.path, "300", "5", "1000")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"not writing to it", r.stderr)
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_an_empty_file_or_our_records_with_a_torn_tail_are_taken(self):
        open(self.path, "wb").close()
        self.assertEqual(datagen(self.path, "300", "5", "100").returncode, 0)
        size = os.path.getsize(self.path)
        self.assertGreaterEqual(size, 100 * 32)
        with open(self.path, "ab") as f:
            f.write(b"\x01" * 9)
        # Nothing more to write: the records are kept, the torn tail is left for the next game
        # (with a table of 1 MB, the smallest).
        r = datagen(self.path, "300", "5", "100", "Classical", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(self.path), size + 9)

    def test_only_a_regular_file_is_opened(self):
        fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(fifo)
        for path in (fifo, self.dir.name):
            with self.subTest(path=path):
                r = datagen(path, "300", "5", "100")
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"not a regular file", r.stderr)

    def test_the_driver_names_a_child_that_failed(self):
        bad = os.path.join(self.dir.name, "gen-1.bin")
        with open(bad, "wb") as f:
            f.write(b"some notes\n" * 10)
        r = subprocess.run([sys.executable, DRIVER, self.dir.name, "--procs", "2", "--nodes", "300",
                            "--positions", "100", "--bin", DATAGEN], capture_output=True, text=True, timeout=HANG)
        self.assertEqual(r.returncode, 1)
        failed = [l for l in r.stderr.splitlines() if "failed" in l]
        self.assertEqual(len(failed), 1, r.stderr)
        self.assertIn("gen-1.bin", failed[0])
        self.assertIn("not a file of datagen records", failed[0])
        self.assertGreaterEqual(os.path.getsize(os.path.join(self.dir.name, "gen-2.bin")), 50 * 32)


if __name__ == "__main__":
    unittest.main()
