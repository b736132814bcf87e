"""Search threads under a seeded mix of searches cut short at random
moments, ponder hits, isready during a search, new games and thread
counts changed while a search runs, at 1, 4 and 14 threads: every go gets
one legal bestmove, every isready its readyok, and the engine quits
cleanly. The thread sanitizer's run checks the same mix for races."""
import random
import time
import unittest

from engine import EngineTest, best

POSITIONS = [
    "position startpos",
    "position startpos moves e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6 b1c3 a7a6",
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1",
]
STEPS = 24


class ThreadStress(EngineTest):
    def search(self, rng, threads):
        """One search of a random kind; returns the lines up to its bestmove."""
        e = self.e
        kind = rng.randrange(6)
        pause = rng.random() * 0.03
        if kind == 0:
            e.send("go infinite")
            time.sleep(pause)
            e.send("stop")
        elif kind == 1:
            e.send("go ponder wtime 400 btime 400 winc 10 binc 10")
            time.sleep(pause)
            e.send("ponderhit")
        elif kind == 2:
            e.send("go movetime %d" % rng.randint(1, 30))
        elif kind == 3:
            e.send("go depth %d" % rng.randint(1, 8))
        elif kind == 4:
            e.send("go nodes %d" % rng.randint(1, 30000))
        else:
            # A new count asked for while the search runs waits for its end.
            e.send("go infinite")
            time.sleep(pause)
            e.send("setoption name Threads value %d" % rng.choice((1, 3, threads)), "stop")
        ready = rng.random() < 0.3
        if ready:
            e.send("isready")
        lines = e.bestmove()
        if ready and "readyok" not in lines:
            e.until(lambda l: l == "readyok")
        return lines

    def test_interrupted_searches_at_each_thread_count(self):
        e = self.e
        rng = random.Random(32)
        legal = {p: e.legal_moves(p) for p in POSITIONS}
        for threads in (1, 4, 14):
            with self.subTest(threads=threads):
                e.send("setoption name Threads value %d" % threads, "setoption name Hash value 8")
                self.ready()
                for _ in range(STEPS):
                    p = rng.choice(POSITIONS)
                    e.send(p)
                    move, _ = best(self.search(rng, threads))
                    self.assertIn(move, legal[p])
                    if rng.random() < 0.2:
                        e.send("ucinewgame")
                    if rng.random() < 0.2:
                        e.send("setoption name Threads value %d" % threads)
                        self.ready()


if __name__ == "__main__":
    unittest.main()
