#!/usr/bin/env python3
"""Fails when a file of the repository installs Debian packages with their
recommendations: polyglot and xboard recommend chess engines, which must never
come onto a machine through them."""
import os
import re
import subprocess
import sys

INSTALL = re.compile(r"\bapt(?:-get)?\s+(?:-\S+\s+)*install\b")
FLAG = "--no-install-recommends"


def offenders(files, read):
    found = []
    for name in files:
        text = read(name)
        if text is None:
            continue
        # A backslash-continued command counts as one line.
        lines = text.replace("\\\n", " ").split("\n")
        for number, line in enumerate(lines, 1):
            if INSTALL.search(line) and FLAG not in line:
                found.append("%s: %s" % (name, line.strip()))
    return found


def read_text(name):
    try:
        with open(name, encoding="utf-8") as f:
            return f.read()
    except (OSError, UnicodeDecodeError):
        return None


def repository_files():
    listed = subprocess.run(["git", "ls-files"], capture_output=True, text=True)
    if listed.returncode == 0:
        return listed.stdout.split()
    # Not a checkout (an unpacked archive): every file outside the build trees.
    files = []
    for folder, subfolders, names in os.walk("."):
        subfolders[:] = [s for s in subfolders if folder != "." or s not in ("build", ".git")]
        files += [os.path.relpath(os.path.join(folder, n)) for n in names]
    return files


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    files = repository_files()
    bad = offenders(files, read_text)
    for line in bad:
        print(line)
    if bad:
        print("%d package installs without %s" % (len(bad), FLAG))
        return 1
    print("apt installs: all with " + FLAG)
    return 0


if __name__ == "__main__":
    sys.exit(main())
