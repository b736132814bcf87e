"""The "Debug Log File" option: both directions of the conversation, whole
lines from every thread, appending, closing, a file that cannot be opened,
and targets that could make the engine wait, die or read its own log."""
import os
import re
import resource
import subprocess
import tempfile
import unittest

from engine import CMD, HANG, Engine, EngineTest, best

LINE = re.compile(r"^(>> |<< )")
INFO = re.compile(r"^<< info depth \d+ seldepth \d+ multipv \d+ score (cp|mate) -?\d+( lowerbound| upperbound)? "
                  r"nodes \d+ nps \d+ (hashfull \d+ )?tbhits \d+ time \d+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+$")


class DebugLog(EngineTest):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "oskel.log")
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.dir.cleanup()

    def log(self):
        with open(self.path) as f:
            return f.read().splitlines()

    def test_both_directions_whole_lines_from_every_thread(self):
        e = self.e
        with open(self.path, "w") as f:
            f.write("earlier session\n")
        e.send("setoption name Debug Log File value " + self.path, "setoption name Threads value 4", "uci")
        e.until(lambda l: l == "uciok")
        self.ready()
        e.send("position startpos moves e2e4", "go depth 10")
        lines = e.bestmove()
        self.ready()
        e.send("setoption name Debug Log File")  # <empty>: closes it
        self.ready()
        log = self.log()
        self.assertEqual(log[0], "earlier session")  # appended, not overwritten
        body = log[1:]
        for l in body:
            self.assertRegex(l, LINE)
        self.assertIn(">> uci", body)
        self.assertIn("<< uciok", body)
        self.assertIn(">> go depth 10", body)
        self.assertIn("<< " + lines[-1], body)
        infos = [l for l in body if l.startswith("<< info depth")]
        self.assertGreaterEqual(len(infos), 10)
        for l in infos:
            self.assertRegex(l, INFO)
        # Every line the engine wrote is there, in order; nothing after the close.
        written = [l[3:] for l in body if l.startswith("<< ")]
        self.assertEqual(written[-1], "readyok")
        start = e.seen.index(written[0])
        self.assertEqual(e.seen[start:start + len(written)], written)
        self.assertEqual(body[-1], ">> setoption name Debug Log File")

    def test_file_that_cannot_be_opened(self):
        e = self.e
        e.send("setoption name Debug Log File value " + self.path)
        self.ready()
        e.send("setoption name Debug Log File value " + os.path.join(self.dir.name, "no", "such", "dir.log"))
        lines = self.ready()
        self.assertEqual([l for l in lines if l.startswith("info string")],
                         ["info string Unable to open the debug log file %s." %
                          os.path.join(self.dir.name, "no", "such", "dir.log")])
        # The log in use goes on.
        e.send("position startpos", "go depth 2")
        move, _ = best(e.bestmove())
        self.ready()
        self.assertIn("<< bestmove " + move, " ".join(self.log()) + " ")
        self.assertIn(">> go depth 2", self.log())

    def test_toggled_during_a_search_logs_whole_lines(self):
        e = self.e
        sent = ["setoption name MultiPV value 500"]
        rounds = 20
        for _ in range(rounds):
            sent.append("go infinite")
            for _ in range(200):
                sent += ["setoption name Debug Log File value " + self.path, "setoption name Debug Log File"]
            sent.append("stop")
        e.send(*sent)
        for _ in range(rounds):
            e.bestmove()
        self.ready()
        printed = set(e.seen)
        log = self.log()
        self.assertGreater(len(log), 2 * rounds)
        self.assertEqual([l for l in log if not (l.startswith(">> ") and l[3:] in sent or
                                                 l.startswith("<< ") and l[3:] in printed)][:5], [])


def sink_cases(tmp):
    """(name, path, what the engine says): targets refused as logs, and the
    two that serve."""
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    refused = "info string Not opening the debug log file %s: only a regular file or the null device can be the log."
    return [
        ("pipe without a reader", fifo, refused % fifo),
        ("the engine's own input", "/dev/stdin", refused % "/dev/stdin"),
        ("a device", "/dev/zero", refused % "/dev/zero"),
        ("a directory", tmp, refused % tmp),
        ("a file in no directory", os.path.join(tmp, "no", "log"),
         "info string Unable to open the debug log file %s." % os.path.join(tmp, "no", "log")),
        ("the null device", "/dev/null", None),
        ("a regular file", os.path.join(tmp, "log"), None),
    ]


class LogTargets(EngineTest):
    """A log that cannot take every write at once is refused with one line;
    the engine goes on answering, and a search still sees stop."""

    def test_targets(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, path, said in sink_cases(tmp):
                with self.subTest(name):
                    e = Engine()
                    try:
                        e.send("position startpos", "go infinite", "setoption name Debug Log File value " + path,
                               "isready")
                        lines = e.until(lambda l: l == "readyok")
                        e.send("stop")
                        e.bestmove()
                        self.assertEqual([l for l in lines if "debug log" in l], [said] if said else [])
                        self.assertEqual(e.quit(), 0)
                    finally:
                        e.close()
            with open(os.path.join(tmp, "log")) as f:
                self.assertIn(">> stop", f.read().splitlines())

    def test_pipe_whose_reader_never_reads(self):
        # Its open would succeed: the engine refuses it by its kind, without
        # opening it (the reader sees no writer come and go).
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            try:
                self.e.send("setoption name Debug Log File value " + fifo, "setoption name MultiPV value 500",
                            "go depth 12")
                self.e.bestmove()
                lines = self.ready()
                self.assertEqual(os.read(reader, 1), b"")
            finally:
                os.close(reader)
            self.assertIn("info string Not opening the debug log file", "\n".join(self.e.seen))


class LogFailures(unittest.TestCase):
    def test_log_that_is_the_input_file(self):
        # Standard input is a regular file and the log would be that file:
        # the engine would read its own log for ever.
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "commands")
            for path in ("/dev/stdin", script):
                with self.subTest(path):
                    with open(script, "w") as f:
                        f.write("setoption name Debug Log File value %s\nisready\n" % path)
                    with open(script) as f:
                        r = subprocess.run(CMD, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                           timeout=HANG)
                    self.assertEqual(r.returncode, 0)
                    self.assertIn(b"info string Not opening the debug log file %s: it is the engine's input."
                                  % path.encode(), r.stdout)
                    with open(script) as f:
                        self.assertEqual(f.read().count("\n"), 2)

    def test_write_that_fails_closes_the_log(self):
        # A log at the file size limit: the write fails, the log is closed
        # with one line, and the engine goes on and ends as usual.
        limit = 4096
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "log")
            r = subprocess.run(CMD, input=b"setoption name Debug Log File value %s\n" % path.encode() +
                               b"uci\n" * 10 + b"go depth 5\nisready\n",
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=HANG,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
            self.assertEqual(r.returncode, 0)
            out = r.stdout.decode().splitlines()
            self.assertIn("readyok", out)
            self.assertTrue(any(l.startswith("bestmove ") for l in out))
            self.assertEqual(out.count("info string The debug log file could not be written; it is closed."), 1)
            self.assertLessEqual(os.path.getsize(path), limit)


if __name__ == "__main__":
    unittest.main()
