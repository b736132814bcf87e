"""NUMA binding of the search threads: on this machine, and on a simulated
two-node machine (oskel_two_nodes reads a fake /sys tree)."""
import os
import queue
import subprocess
import threading
import unittest

from engine import BIN, TIMEOUT

TWO_NODES_BIN = os.environ.get("OSKEL_TWO_NODES_BIN")
# The processors of the fake tree's nodes (tests/data/numa/two_nodes).
FAKE_NODES = [set(range(0, 4)) | set(range(8, 12)), set(range(4, 8)) | set(range(12, 16))]


def parse_cpulist(text):
    cpus = set()
    for part in text.strip().split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus |= set(range(int(a), int(b) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


class Engine:
    """An engine process driven line by line, so that its threads can be
    inspected between commands."""

    def __init__(self, binary, cpus=None):
        """cpus: the processors the engine may run on (as taskset sets them)."""
        preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1, preexec_fn=preexec)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def until(self, word):
        """Output lines up to (without) the first line starting with word."""
        lines = []
        while True:
            try:
                line = self.lines.get(timeout=TIMEOUT)
            except queue.Empty:
                raise AssertionError("engine hangs; read so far: %r" % lines)
            if line is None:
                raise AssertionError("engine ended; read so far: %r" % lines)
            if line.startswith(word):
                return lines
            lines.append(line)

    def ready(self):
        self.send("isready")
        return self.until("readyok")

    def affinities(self):
        """Processor set of every thread: {tid: set}."""
        result = {}
        base = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(base):
            with open(os.path.join(base, tid, "status")) as f:
                for line in f:
                    if line.startswith("Cpus_allowed_list:"):
                        result[int(tid)] = parse_cpulist(line.split(":", 1)[1])
        return result

    def quit(self):
        self.send("quit")
        self.proc.stdin.close()
        err = self.proc.stderr.read()
        self.proc.wait(timeout=TIMEOUT)
        self.reader.join(TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, err


def binding_lines(lines):
    return [l for l in lines if l.startswith("info string Binding") or "error code" in l]


@unittest.skipUnless(os.path.isdir("/proc/self/task"), "needs /proc")
class ThisMachine(unittest.TestCase):
    def test_one_node_binds_nothing(self):
        nodes = [d for d in os.listdir("/sys/devices/system/node") if d.startswith("node")
                 and d[4:].isdigit()] if os.path.isdir("/sys/devices/system/node") else []
        if len(nodes) > 1:
            self.skipTest("this machine has several nodes")
        e = Engine(BIN)
        e.send("uci")
        listing = e.until("uciok")
        self.assertFalse(any("option name NUMA" in l for l in listing))
        e.send("setoption name Threads value 4")
        self.assertEqual(binding_lines(e.ready()), [])
        allowed = os.sched_getaffinity(0)
        aff = e.affinities()
        self.assertGreaterEqual(len(aff), 5)
        for cpus in aff.values():
            self.assertEqual(cpus, allowed)
        self.assertEqual(e.quit()[0], 0)


@unittest.skipUnless(TWO_NODES_BIN, "needs the oskel_two_nodes build")
class TwoNodes(unittest.TestCase):
    def setUp(self):
        self.allowed = os.sched_getaffinity(0)
        self.node_cpus = [n & self.allowed for n in FAKE_NODES]
        # Threads fill each node up to its processor count: the expected
        # layouts hold when all of 0 to 7 are allowed.
        if not set(range(8)) <= self.allowed:
            self.skipTest("the fake nodes need processors 0 to 7")
        self.e = Engine(TWO_NODES_BIN)
        self.pid = self.e.proc.pid

    def tearDown(self):
        if self.e.proc.poll() is None:  # a failed test left it running
            self.e.proc.kill()
            self.e.proc.wait()
        for f in (self.e.proc.stdin, self.e.proc.stdout, self.e.proc.stderr):
            f.close()

    def assert_bound(self, nodes):
        """The UCI thread keeps every processor; each search thread has its
        node's processors (nodes: the expected node count of each set). Any
        further thread (a sanitizer's) keeps every processor too."""
        aff = self.e.affinities()
        self.assertEqual(aff.pop(self.pid), self.allowed)
        counts = [sum(1 for cpus in aff.values() if cpus == n) for n in self.node_cpus]
        self.assertEqual(counts, nodes)
        others = [cpus for cpus in aff.values() if cpus not in self.node_cpus]
        self.assertEqual(others, [self.allowed] * len(others))

    def test_binding_follows_threads_and_numa_option(self):
        self.e.send("uci")
        listing = self.e.until("uciok")
        self.assertIn("info string NUMA enabled.", listing)  # the option's start-up value
        self.assertIn("option name NUMA type string default all", listing)

        # The first isready rebuilds the pool with binding, thread by thread.
        self.e.send("setoption name Threads value 10")
        nodes = [0, 0, 0, 0, 1, 1, 1, 1, 0, 1]
        self.assertEqual(binding_lines(self.e.ready()),
                         ["info string Binding thread %d to node %d." % (i, n) for i, n in enumerate(nodes)])
        self.assert_bound([5, 5])
        self.assertEqual(binding_lines(self.e.ready()), [])  # nothing pending

        # Growing binds only the new threads; shrinking prints nothing.
        self.e.send("setoption name Threads value 12")
        self.assertEqual(binding_lines(self.e.ready()),
                         ["info string Binding thread 10 to node 0.", "info string Binding thread 11 to node 1."])
        self.assert_bound([6, 6])
        self.e.send("setoption name Threads value 3")
        self.assertEqual(binding_lines(self.e.ready()), [])
        self.assert_bound([3, 0])

        # NUMA off rebuilds the pool unbound.
        self.e.send("setoption name NUMA value off")
        self.assertEqual(self.e.until("info string NUMA disabled."), [])
        self.assertEqual(binding_lines(self.e.ready()), [])
        aff = self.e.affinities()
        self.assertGreaterEqual(len(aff), 4)
        for cpus in aff.values():
            self.assertEqual(cpus, self.allowed)

        # On again: the rebuild comes with the next go, which then searches.
        self.e.send("setoption name NUMA value on")
        self.e.send("position startpos")
        self.e.send("go depth 6")
        lines = self.e.until("bestmove")
        self.assertEqual(binding_lines(lines),
                         ["info string Binding thread %d to node %d." % (i, n) for i, n in enumerate([0, 0, 0])])
        self.assertTrue(any(l.startswith("info depth 6") for l in lines))
        self.assert_bound([3, 0])
        rc, err = self.e.quit()
        self.assertEqual((rc, err), (0, ""))

    def test_processors_outside_the_affinity_do_not_count(self):
        # Started on node 0's processors only: one usable node, NUMA hidden.
        self.e.quit()
        self.e = Engine(TWO_NODES_BIN, cpus=self.node_cpus[0])
        self.e.send("uci")
        listing = self.e.until("uciok")
        self.assertFalse(any("NUMA" in l for l in listing if not l.startswith(("Oskel", "id name"))))
        self.e.send("setoption name Threads value 3")
        self.assertEqual(binding_lines(self.e.ready()), [])
        self.assertEqual(self.e.quit()[0], 0)

    def test_bench_searches_with_bound_threads(self):
        self.e.send("bench 16 5 6")
        self.e.send("isready")
        lines = self.e.until("readyok")
        self.assertEqual(binding_lines(lines),
                         ["info string Binding thread %d to node %d." % (i, n) for i, n in enumerate([0, 0, 0, 0, 1])])
        rc, err = self.e.quit()
        self.assertEqual(rc, 0)
        self.assertRegex(err, r"Nodes searched\s*: [1-9]")


if __name__ == "__main__":
    unittest.main()
