"""Small driver for protocol tests: runs the engine binary with given input."""
import os
import queue
import re
import shlex
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("OSKEL_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "oskel"))
# The command that starts the engine: OSKEL_RUNNER (e.g. wine) goes in front of the binary.
CMD = shlex.split(os.environ.get("OSKEL_RUNNER", "")) + [BIN]
TIMEOUT = 120  # only so that a hang fails instead of blocking
HANG = int(os.environ.get("OSKEL_HANG", "60"))  # seconds before a missing answer counts as a hang


def run(lines=None, args=None, stdin_bytes=None):
    """Feeds lines (a list of commands) on stdin; returns (rc, stdout, stderr)."""
    data = stdin_bytes if stdin_bytes is not None else "".join(l + "\n" for l in (lines or [])).encode()
    proc = subprocess.run(CMD + (args or []), input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)
    return proc.returncode, text(proc.stdout), text(proc.stderr)


def text(raw):
    """Output as text with plain newlines (Windows writes CRLF)."""
    return raw.decode(errors="replace").replace("\r\n", "\n")


def out_lines(lines=None, args=None):
    rc, out, _ = run(lines, args)
    assert rc == 0, rc
    return out.splitlines()


def board_lines(out):
    """The display block of the last "d" in the output, from the board to Checkers."""
    lines = out.splitlines()
    start = max(i for i, l in enumerate(lines) if l == " +---+---+---+---+---+---+---+---+" and
                (i == 0 or lines[i - 1] == ""))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith("Checkers:"))
    return lines[start:end + 1]


def field(out, name):
    """Value of the last "Name: value" line of a display."""
    vals = [l[len(name) + 2:] for l in out.splitlines() if l.startswith(name + ": ")]
    return vals[-1] if vals else None


class LineProcess:
    """A process on pipes whose output is read line by line in the background."""

    def __init__(self, cmd, stderr=subprocess.DEVNULL, env=None, preexec_fn=None):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                     text=True, bufsize=1, env=dict(os.environ, **env) if env else None,
                                     preexec_fn=preexec_fn)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, *cmds):
        for c in cmds:
            self.proc.stdin.write(c + "\n")
        self.proc.stdin.flush()

    def until(self, pred):
        """Lines up to and including the first one that satisfies pred."""
        got = []
        deadline = time.monotonic() + HANG
        while True:
            line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            if line is None:
                try:
                    rc = self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    rc = "none yet"
                raise AssertionError("process ended (exit status %s); last lines: %r" % (rc, got[-5:]))
            got.append(line)
            self.seen.append(line)
            if pred(line):
                return got

    def finish(self, last_words):
        """Sends last_words, waits for the exit and returns its status."""
        try:
            self.send(last_words)
        except (BrokenPipeError, OSError):
            pass
        rc = self.proc.wait(timeout=HANG)
        self.close()
        return rc

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if f:
                try:
                    f.close()
                except OSError:
                    pass


class Engine(LineProcess):
    """The engine on pipes. With keep_stderr its standard error is kept in a
    file that quit_with_stderr returns; env adds to its environment and
    preexec_fn runs in the child before the engine starts."""

    def __init__(self, keep_stderr=False, env=None, preexec_fn=None):
        self.err = tempfile.TemporaryFile() if keep_stderr else None
        log = os.environ.get("OSKEL_STDERR")
        super().__init__(CMD, stderr=self.err or (open(log, "a") if log else subprocess.DEVNULL), env=env,
                         preexec_fn=preexec_fn)

    def bestmove(self):
        return self.until(lambda l: l.startswith("bestmove"))

    def legal_moves(self, position):
        # perft prints "move: 1" per legal move on stdout; isready marks the end.
        self.send(position, "perft 1", "isready")
        moves = []
        for line in self.until(lambda l: l == "readyok"):
            m = re.match(r"^([a-h][1-8][a-h][1-8][nbrq]?): 1$", line)
            if m:
                moves.append(m.group(1))
        return moves

    def quit(self):
        return self.finish("quit")

    def quit_with_stderr(self):
        """Ends the engine; returns its exit status and standard error."""
        rc = self.finish("quit")
        self.err.seek(0)
        err = self.err.read().decode(errors="replace")
        self.err.close()
        return rc, err


def best(lines):
    """The move and the ponder move (or None) of a bestmove line."""
    words = lines[-1].split()
    return words[1], (words[3] if len(words) > 3 and words[2] == "ponder" else None)


# The engine's platform layer takes this as the memory the machine has
# available (it only ever lowers the system's figure): tests of sizes beyond
# the machine without gigabytes allocated.
def small_machine(mb):
    return {"OSKEL_TEST_MEMORY_MB": str(mb)}


class EngineTest(unittest.TestCase):
    """A fresh engine per test, which must quit cleanly; engine_env adds to
    its environment."""
    engine_env = None

    def setUp(self):
        self.e = Engine(env=self.engine_env)

    def tearDown(self):
        if self.e.proc.poll() is None:
            self.assertEqual(self.e.quit(), 0)
        self.e.close()

    def ready(self):
        self.e.send("isready")
        return self.e.until(lambda l: l == "readyok")
