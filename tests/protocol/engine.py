"""Small driver for protocol tests: runs the engine binary with given input."""
import os
import shlex
import subprocess

BIN = os.environ.get("OSKEL_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "oskel"))
# The command that starts the engine: OSKEL_RUNNER (e.g. wine) goes in front of the binary.
CMD = shlex.split(os.environ.get("OSKEL_RUNNER", "")) + [BIN]
TIMEOUT = 120  # only so that a hang fails instead of blocking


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
