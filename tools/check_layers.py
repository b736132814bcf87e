#!/usr/bin/env python3
"""Fails when an engine source includes a header of a layer above its own.

The folders stand in one order; a file may include its own folder and the
ones below it. Tests, tools and benchmarks sit above everything."""
import os
import re
import sys

LAYERS = ["platform", "board", "moves", "eval", "tablebases", "search", "threads", "uci"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.MULTILINE)


def violations(root):
    found = []
    for rank, layer in enumerate(LAYERS):
        folder = os.path.join(root, layer)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if target in LAYERS and LAYERS.index(target) > rank:
                    found.append("%s/%s includes %s/ (above %s/)" % (layer, name, target, layer))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    bad = violations(root)
    for line in bad:
        print(line)
    if bad:
        print("%d include(s) run upwards; layers: %s" % (len(bad), " < ".join(LAYERS)))
        return 1
    print("layers run one way: " + " < ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
