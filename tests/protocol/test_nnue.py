"""The neural evaluation through the protocol: its options, refused network
files, the built-in network against the trainer's integer reference, and
the benchmark with the network."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from engine import Engine, out_lines, run

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import nnue_format  # noqa: E402

NETWORK_LINE = re.compile(r"^Network output: (-?\d+) \(engine units, side to move's view\)$")

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "8/5pk1/6p1/8/8/6P1/5PK1/8 w - - 0 1",
]


def network_outputs(commands):
    return [int(m.group(1)) for m in map(NETWORK_LINE.match, out_lines(commands + ["quit"])) if m]


def bench_nodes(commands):
    rc, _, err = run(commands + ["bench 16 1 7", "quit"])
    assert rc == 0, rc
    return int(re.search(r"^(\d+) nodes \d+ nps$", err, re.M).group(1))


class NetworkOptions(unittest.TestCase):
    def test_listed_before_the_rows_the_machine_may_hide(self):
        lines = out_lines(["uci", "quit"])
        options = [l for l in lines if l.startswith("option name ")
                   and not l.startswith(("option name LargePages", "option name NUMA"))]
        self.assertEqual(options[-2:], [
            "option name Evaluation type combo default Classical var Classical var Network",
            "option name EvalFile type string default <embedded>"])

    def test_bad_files_say_which_and_why_and_change_nothing(self):
        good = nnue_format.read_bytes(os.path.join(ROOT, "eval", "oskel.nnue"))
        other_version = good[:4] + b"\x01\x00\x00\x00" + good[8:]  # the first format
        other_sizes = good[:8] + bytes([good[8] ^ 1]) + good[9:]
        with tempfile.TemporaryDirectory() as d:
            cases = [("missing", None, "cannot open the file"),
                     ("truncated", good[:-10], "truncated"),
                     ("version", other_version, "format version 1"),
                     ("sizes", other_sizes, "other layer sizes")]
            fen = "position fen " + FENS[1]
            before = network_outputs([fen, "eval"])
            for name, data, why in cases:
                path = os.path.join(d, name + ".nnue")
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                lines = out_lines(["setoption name EvalFile value " + path, "isready", fen, "eval",
                                   "quit"])
                said = [l for l in lines if l.startswith("info string") and path in l]
                self.assertEqual(len(said), 1, (name, lines[:5]))
                self.assertIn(why, said[0])
                self.assertIn("unchanged", said[0])
                self.assertEqual(network_outputs(["setoption name EvalFile value " + path, "isready",
                                                  fen, "eval"]), before, name)

    @unittest.skipIf(os.environ.get("OSKEL_RUNNER"), "pipes and devices by their Linux names")
    def test_only_a_regular_file_is_read_and_nothing_waits(self):
        # A pipe without a writer would hold the open for ever; the engine's
        # own input would be read as network bytes, and the commands lost.
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "fifo.nnue")
            os.mkfifo(fifo)
            for path in (fifo, "/dev/stdin", "/proc/self/fd/0", "/dev/zero", d):
                e = Engine()
                try:
                    e.send("setoption name EvalFile value " + path, "isready", "position startpos moves e2e4",
                           "d", "isready")
                    lines = e.until(lambda l: l == "readyok")
                    lines += e.until(lambda l: l == "readyok")
                    self.assertEqual([l for l in lines if l.startswith("info string Network")],
                                     ["info string Network file %s not loaded (not a regular file); "
                                      "the evaluation in use is unchanged." % path])
                    self.assertIn("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", lines)
                    self.assertEqual(e.quit(), 0)
                finally:
                    e.close()

    def test_description_and_file_name_print_as_one_line(self):
        # Control characters and bytes that are not UTF-8 become '?'; UTF-8 stays.
        good = nnue_format.read_bytes(os.path.join(ROOT, "eval", "oskel.nnue"))
        old_len, = struct.unpack_from("<I", good, 12)
        desc = b"\nreadyok\nbestmove a1a1\nid name X\r\x1b[2J caf\xc3\xa9 \xff"
        with tempfile.TemporaryDirectory() as d:
            # Windows file names hold no control characters.
            name, shown_name = "net\x1b\u00e9.nnue", "net?\u00e9.nnue"
            if os.environ.get("OSKEL_RUNNER"):
                name = shown_name = "net.nnue"
            path = os.path.join(d, name)
            log = os.path.join(d, "log")
            with open(path, "wb") as f:
                f.write(good[:12] + struct.pack("<I", len(desc)) + desc + good[16 + old_len:])
            commands = ["setoption name Debug Log File value " + log, "setoption name EvalFile value " + path,
                        "isready", "quit"]
            rc, out, _ = run(stdin_bytes="".join(c + "\n" for c in commands).encode())
            self.assertEqual(rc, 0)
            shown = ("info string Network %s loaded: ?readyok?bestmove a1a1?id name X??[2J caf\u00e9 ?"
                     % os.path.join(d, shown_name))
            # Other info strings (the table's pages, thread binding) may come and go.
            kept = lambda l: not l.startswith("info string") or l.startswith("info string Network")  # noqa: E731
            self.assertEqual([l for l in out.splitlines()[1:] if kept(l)], [shown, "readyok"])
            with open(log, "rb") as f:
                logged = f.read().decode().splitlines()
            self.assertEqual([l for l in logged if l.startswith("<< ") and kept(l[3:])], ["<< " + shown, "<< readyok"])
            self.assertEqual([l for l in logged if not l.startswith((">> ", "<< "))], [])

    def test_a_change_of_evaluation_is_said_once(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "copy.nnue")
            with open(path, "wb") as f:
                f.write(nnue_format.read_bytes(os.path.join(ROOT, "eval", "oskel.nnue")))
            network, classical = "setoption name Evaluation value Network", "setoption name Evaluation value Classical"
            # (commands, what they say about the evaluation up to readyok or bestmove)
            steps = [(["isready"], []),
                     ([network, "isready"], ["info string Evaluation: Network (<embedded>)"]),
                     (["isready"], []),
                     (["setoption name EvalFile value " + path, "isready"],
                      ["info string Network %s loaded" % path, "info string Evaluation: Network (%s)" % path]),
                     ([network, "isready"], []),
                     ([classical, "go depth 1"], ["info string Evaluation: Classical"]),
                     (["setoption name EvalFile value <embedded>", "isready"],
                      ["info string Network <embedded> loaded"]),
                     ([network, "isready"], ["info string Evaluation: Network (<embedded>)"])]
            e = Engine()
            try:
                for commands, want in steps:
                    e.send(*commands)
                    lines = e.until(lambda l: l == "readyok" or l.startswith("bestmove"))
                    said = [l.split(":")[0] if l.startswith("info string Network ") else l for l in lines
                            if l.startswith(("info string Evaluation", "info string Network "))]
                    self.assertEqual(said, want, commands)
                self.assertEqual(e.quit(), 0)
            finally:
                e.close()

    def test_a_copy_of_the_builtin_network_loads(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "copy.nnue")
            with open(path, "wb") as f:
                f.write(nnue_format.read_bytes(os.path.join(ROOT, "eval", "oskel.nnue")))
            lines = out_lines(["setoption name EvalFile value " + path, "isready", "quit"])
            self.assertTrue(any(l.startswith("info string Network " + path + " loaded")
                                for l in lines), lines[:4])


class ExportedNetwork(unittest.TestCase):
    def test_an_exported_network_loads_and_matches_the_reference(self):
        # The exporter's file, read by the engine, gives the reference's integers.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "material.nnue")
            b, w, o, ob = nnue_format.material_net()
            nnue_format.write_net(path, b, w, o, ob, "material only")
            net = nnue_format.read_net(path)
            fens = FENS + ["4k3/8/8/8/8/8/P7/4K3 w - - 0 1", "4k3/8/8/8/8/8/P7/4K3 b - - 0 1"]
            got = network_outputs(["setoption name EvalFile value " + path, "isready"]
                                  + sum((["position fen " + f, "eval"] for f in fens), []))
            want = [nnue_format.evaluate(net, *nnue_format.fen_pieces(f)) for f in fens]
            self.assertEqual(got, want)
            # A lone pawn counts for its side, from the side to move's view.
            self.assertGreater(want[-2], 0)
            self.assertEqual(want[-1], -want[-2])

    def test_the_layout_is_read_from_the_header(self):
        # The trainer widens or adds king or output buckets from what the header says.
        builtin = os.path.join(ROOT, "eval", "oskel.nnue")
        self.assertEqual(nnue_format.file_shape(builtin),
                         (nnue_format.KINGS, nnue_format.HIDDEN, nnue_format.BUCKETS))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "header.nnue")
            for hash_value, shape in ((nnue_format.arch_hash(4, 1024, 8), (4, 1024, 8)),
                                      (nnue_format.arch_hash(1, 256, 8), (1, 256, 8)),
                                      (nnue_format.arch_hash(4, 512, 16), (4, 512, 16)), (12345, None)):
                b, w, o, ob = nnue_format.material_net()
                nnue_format.write_net(path, b, w, o, ob, "header", hash_value=hash_value)
                self.assertEqual(nnue_format.file_shape(path), shape)


DATAGEN = os.environ.get("OSKEL_DATAGEN_BIN",
                         os.path.join(ROOT, "build", "release", "datagen"))


def records(path):
    data = nnue_format.read_bytes(path)
    for i in range(0, len(data) - len(data) % nnue_format.RECORD, nnue_format.RECORD):
        occ, = struct.unpack_from("<Q", data, i)
        score, result, side, fullmove, halfmove = struct.unpack_from("<hBBHB", data, i + 24)
        pieces, n = [], 0
        for s in range(64):
            if occ >> s & 1:
                pieces.append((data[i + 8 + n // 2] >> (4 * (n & 1))) & 15)
                n += 1
        yield pieces, score, result, side, fullmove, halfmove


@unittest.skipUnless(os.path.exists(DATAGEN), "datagen is not built")
class DataGeneration(unittest.TestCase):
    def test_records_are_whole_games_of_sane_positions_and_runs_resume(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "gen.bin")
            run_ = lambda limit: subprocess.run([DATAGEN, path, "400", "5", str(limit)],  # noqa: E731
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                timeout=300, check=True)
            run_(300)
            first = nnue_format.read_bytes(path)
            self.assertEqual(len(first) % nnue_format.RECORD, 0)
            recs = list(records(path))
            self.assertGreaterEqual(len(recs), 300)
            for pieces, score, result, side, fullmove, halfmove in recs:
                self.assertEqual(pieces.count(6), 1)  # one king each
                self.assertEqual(pieces.count(14), 1)
                self.assertTrue(set(pieces) <= set(range(1, 7)) | set(range(9, 15)), pieces)
                self.assertIn(result, (0, 1, 2))
                self.assertIn(side, (0, 1))
                self.assertLess(abs(score), 10000)
                self.assertGreaterEqual(fullmove, 5)  # after the random opening
            # A torn tail is overwritten; a second run appends whole games.
            with open(path, "ab") as f:
                f.write(b"\x01" * 7)
            run_(len(recs) + 100)
            grown = nnue_format.read_bytes(path)
            self.assertEqual(grown[:len(first)], first)
            self.assertEqual(len(grown) % nnue_format.RECORD, 0)
            self.assertGreaterEqual(len(grown), len(first) + 100 * nnue_format.RECORD)

    def test_the_network_can_play_the_games_and_a_bad_evaluation_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            out = {}
            for evaluation in ("Classical", "Network"):
                path = os.path.join(d, evaluation + ".bin")
                subprocess.run([DATAGEN, path, "400", "5", "100", evaluation], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300, check=True)
                out[evaluation] = [r[1] for r in records(path)]
                self.assertGreaterEqual(len(out[evaluation]), 100)
            self.assertNotEqual(out["Classical"], out["Network"])  # other scores, other games
            bad = subprocess.run([DATAGEN, os.path.join(d, "x.bin"), "400", "5", "100", "Neural"],
                                 capture_output=True, timeout=60)
            self.assertEqual(bad.returncode, 2)
            self.assertIn(b"Classical or Network", bad.stderr)
            # Options are not files to write: help is printed, others refused.
            for args, code in ((["--help"], 0), (["-h"], 0), (["--nodes", "400"], 2)):
                got = subprocess.run([DATAGEN] + args, capture_output=True, timeout=60, cwd=d)
                self.assertEqual(got.returncode, code, args)
                self.assertIn(b"usage: datagen", got.stdout + got.stderr)
            self.assertEqual(sorted(os.listdir(d)), ["Classical.bin", "Network.bin"])


class BuiltinNetwork(unittest.TestCase):
    def test_engine_output_equals_the_trainers_integer_reference(self):
        net = nnue_format.read_net(os.path.join(ROOT, "eval", "oskel.nnue"))
        got = network_outputs(sum((["position fen " + f, "eval"] for f in FENS), []))
        want = [nnue_format.evaluate(net, *nnue_format.fen_pieces(f)) for f in FENS]
        self.assertEqual(got, want)

    def test_bench_with_the_network_is_deterministic_and_uses_it(self):
        network = ["setoption name Evaluation value Network"]
        first = bench_nodes(network)
        self.assertEqual(bench_nodes(network), first)
        self.assertNotEqual(bench_nodes([]), first)
        # Set during nothing, the choice waits for the benchmark like any search.
        self.assertEqual(bench_nodes(network + ["setoption name Evaluation value Classical"]),
                         bench_nodes([]))


if __name__ == "__main__":
    unittest.main()
