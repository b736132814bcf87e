#!/usr/bin/env python3
"""Measures the search: bench speed and thread scaling, idle memory, time
discipline under a short clock, stop latency and start-up time. Prints
figures only; nothing here passes or fails.

    python3 bench/search_bench.py [--bin ./oskel] [nps|rss|clock|stop|startup|all]
"""
import argparse
import math
import os
import re
import subprocess
import sys
import threading
import time
import queue

def bench_fens():
    """The first ten built-in bench positions, read from the engine's source."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "uci", "benchmark.cpp")
    with open(src) as f:
        text = f.read()
    table = text[text.index("Defaults[BENCH_POSITION_COUNT] = {"):]
    return re.findall(r'"([^"]+ [wb] [^"]+)"', table[:table.index("};")])[:10]


BENCH_FENS = bench_fens()


class Engine:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.q = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.q.put((time.monotonic(), line.rstrip("\n")))
        self.q.put((time.monotonic(), None))

    def send(self, *cmds):
        for c in cmds:
            self.proc.stdin.write(c + "\n")
        self.proc.stdin.flush()

    def until(self, prefix, limit=120):
        end = time.monotonic() + limit
        while True:
            t, line = self.q.get(timeout=max(0.01, end - time.monotonic()))
            if line is None:
                raise RuntimeError("engine ended")
            if line.startswith(prefix):
                return t, line

    def close(self):
        self.send("quit")
        self.proc.wait(timeout=60)


def bench_nodes(binary, hash_mb, threads, depth):
    r = subprocess.run([binary, "bench", str(hash_mb), str(threads), str(depth)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=3600)
    nodes = int(re.search(r"Nodes searched\s*: (\d+)", r.stderr).group(1))
    nps = int(re.search(r"Nodes/second\s*: (\d+)", r.stderr).group(1))
    ms = int(re.search(r"Total time \(ms\)\s*: (\d+)", r.stderr).group(1))
    return nodes, nps, ms


def cmd_nps(binary):
    nodes, nps1, ms = bench_nodes(binary, 16, 1, 13)
    print("bench 16 1 13: %d nodes, %d ms, %d nps" % (nodes, ms, nps1))
    for n in (2, 4, 8):
        nodes_n, nps_n, ms_n = bench_nodes(binary, 64, n, 13)
        print("bench 64 %d 13: %d nodes, %d ms, %d nps, %.2fx the 1-thread nps" %
              (n, nodes_n, ms_n, nps_n, nps_n / nps1))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def cmd_rss(binary):
    for threads in (1, 8):
        e = Engine(binary)
        e.send("setoption name Hash value 16", "setoption name Threads value %d" % threads, "isready")
        e.until("readyok")
        time.sleep(0.5)
        rss = rss_kib(e.proc.pid)
        with open("/proc/%d/stat" % e.proc.pid) as f:
            fields = f.read().split(")")[1].split()
        ticks_before = int(fields[11]) + int(fields[12])
        time.sleep(1.0)
        with open("/proc/%d/stat" % e.proc.pid) as f:
            fields = f.read().split(")")[1].split()
        ticks_after = int(fields[11]) + int(fields[12])
        print("idle, Hash 16, Threads %d: RSS %.1f MiB, CPU ticks in 1 s idle: %d" %
              (threads, rss / 1024, ticks_after - ticks_before))
        e.close()


def move_importance(ply):
    return (1 + math.exp((ply - 58.4) / 7.64)) ** -0.183 + 2.2250738585072014e-308


def remaining(my_time, mtg, ply, slow_mover, maximum):
    max_ratio, steal = (7.09, 0.35) if maximum else (1.0, 0.0)
    this = move_importance(ply) * slow_mover / 100
    others = sum(move_importance(ply + 2 * i) for i in range(1, mtg))
    r1 = max_ratio * this / (max_ratio * this + others)
    r2 = (this + steal * others) / (this + others)
    return int(my_time * min(r1, r2))


def maximum_time(t, inc, ply, overhead=30, min_think=20, slow_mover=89):
    mx = max(t, min_think)
    for mtg in range(1, 51):
        hyp = max(0, t + inc * (mtg - 1) - overhead * (2 + min(mtg, 40)))
        mx = min(mx, min_think + remaining(hyp, mtg, ply, slow_mover, True))
    return mx


def game_ply(fen):
    f = fen.split()
    return 2 * (int(f[5]) - 1) + (1 if f[1] == "b" else 0)


def cmd_clock(binary, searches=100):
    e = Engine(binary)
    e.send("isready")
    e.until("readyok")
    worst = None
    total = 0.0
    for i in range(searches):
        fen = BENCH_FENS[i % len(BENCH_FENS)]
        limit = maximum_time(1000, 10, game_ply(fen))
        e.send("position fen " + fen, "isready")
        e.until("readyok")
        t0 = time.monotonic()
        e.send("go wtime 1000 btime 1000 winc 10 binc 10")
        t1, _ = e.until("bestmove")
        used = (t1 - t0) * 1000
        total += used
        over = used - limit
        if worst is None or over > worst[0]:
            worst = (over, used, limit, fen)
    e.close()
    print("clock 1000+10, %d searches: mean %.1f ms; worst overrun of the maximum time %+.1f ms "
          "(%.1f ms used, maximum %d ms)" % (searches, total / searches, worst[0], worst[1], worst[2]))


def cmd_stop(binary, samples=20):
    e = Engine(binary)
    e.send("position startpos", "isready")
    e.until("readyok")
    lat = []
    for _ in range(samples):
        e.send("go infinite")
        e.until("info depth 5 ")
        time.sleep(0.2)
        t0 = time.monotonic()
        e.send("stop")
        t1, _ = e.until("bestmove")
        lat.append((t1 - t0) * 1000)
    e.close()
    lat.sort()
    print("stop -> bestmove over %d searches: median %.2f ms, max %.2f ms" %
          (samples, lat[len(lat) // 2], lat[-1]))


def cmd_startup(binary, samples=20):
    times = []
    for _ in range(samples):
        t0 = time.monotonic()
        e = Engine(binary)
        e.send("uci")
        t1, _ = e.until("uciok")
        times.append((t1 - t0) * 1000)
        e.close()
    times.sort()
    print("start-up to uciok over %d runs: median %.1f ms, max %.1f ms" %
          (samples, times[len(times) // 2], times[-1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "oskel"))
    ap.add_argument("what", nargs="?", default="all",
                    choices=["nps", "rss", "clock", "stop", "startup", "all"])
    a = ap.parse_args()
    todo = ["nps", "rss", "clock", "stop", "startup"] if a.what == "all" else [a.what]
    for w in todo:
        globals()["cmd_" + w](a.bin)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
