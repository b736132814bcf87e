#!/usr/bin/env python3
"""Fails when an engine source reaches a layer above its own.

The folders stand in one order; a file may include its own folder and the
ones below it. Tests, tools and benchmarks sit above everything.

Two ways up are caught: an include of a higher folder's header, and a
function or variable that a lower folder's header declares but only a
higher folder defines (the lower floor would then call upwards through a
declaration of its own)."""
import os
import re
import sys

LAYERS = ["platform", "board", "moves", "eval", "tablebases", "search", "threads", "uci"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.MULTILINE)

# A declaration at the start of a header line: a function prototype ending in
# ";" or an extern variable. Inline bodies, typedefs and members (indented)
# do not match.
TYPE = r"(?:const\s+)?[A-Za-z_][\w:<>]*(?:\s*[*&]+\s*|\s+)"
FUNC_DECL = re.compile(r"^(?!static|inline|typedef|return|using|template)" + TYPE +
                       r"[*&\s]*(\w+)\s*\([^;{]*\)\s*;", re.MULTILINE)
VAR_DECL = re.compile(r"^extern\s+(?:const\s+)?[\w:<>]+[\s*&]+(?:const\s+)?(\w+)\s*(?:\[[^;]*\])*\s*;",
                      re.MULTILINE)
# A definition at the start of a source line: a function with a body, or a
# variable at file scope.
FUNC_DEF = re.compile(r"^(?!static|return|else|case|typedef)(?:template\s*<[^>]*>\s*)?" + TYPE +
                      r"[*&\s]*(\w+)\s*\([^;]*?\)\s*(?:const\s*)?\{", re.MULTILINE)
VAR_DEF = re.compile(r"^(?!static|extern|return|typedef|using|namespace|struct|enum|class)"
                     r"(?:const\s+)?[\w:<>]+[\s*&]+(?:const\s+)?(\w+)\s*(?:\[[^;{]*\])*\s*(?:=[^;]*|\{[^;]*\})?;",
                     re.MULTILINE)


def sources(root):
    for rank, layer in enumerate(LAYERS):
        folder = os.path.join(root, layer)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.endswith((".h", ".cpp")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    yield rank, layer, name, strip_comments(f.read())


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.DOTALL)
    return re.sub(r"//[^\n]*", "", text)


def violations(root):
    found = []
    files = list(sources(root))
    declared = {}  # name -> (rank, where) of the lowest header declaring it
    defined = {}  # name -> set of ranks whose sources define it
    for rank, layer, name, text in files:
        for target in INCLUDE.findall(text):
            if target in LAYERS and LAYERS.index(target) > rank:
                found.append("%s/%s includes %s/ (above %s/)" % (layer, name, target, layer))
        if name.endswith(".h"):
            for symbol in FUNC_DECL.findall(text) + VAR_DECL.findall(text):
                if symbol not in declared or declared[symbol][0] > rank:
                    declared[symbol] = (rank, "%s/%s" % (layer, name))
        for symbol in FUNC_DEF.findall(text) + (VAR_DEF.findall(text) if name.endswith(".cpp") else []):
            defined.setdefault(symbol, {})[rank] = "%s/%s" % (layer, name)
    for symbol, (rank, header) in sorted(declared.items()):
        ranks = defined.get(symbol, {})
        if ranks and min(ranks) > rank:
            where = ranks[min(ranks)]
            found.append("%s declares %s, defined only above it in %s" % (header, symbol, where))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    bad = violations(root)
    for line in bad:
        print(line)
    if bad:
        print("%d reference(s) run upwards; layers: %s" % (len(bad), " < ".join(LAYERS)))
        return 1
    print("layers run one way: " + " < ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
