"""The engine-package finder: which Debian descriptions mean a program that
plays chess, and which chess software (GUIs, adapters, tables) it leaves."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import engine_packages  # noqa: E402


class Classify(unittest.TestCase):
    def test_descriptions(self):
        cases = [
            ("strong chess engine, to play chess against", True),
            ("free UCI chess engine, to calculate chess moves", True),
            ("chess program that plays many variants", True),
            ("chess variant engine including support for Chess, Shogi and XiangQi variants", True),
            ("computer player for many Chess variants, including Shogi and XiangQi", True),
            ("Plays a game of chess, either against the user or against itself", True),
            ("Chess playing program", True),
            ("chess engine protocol adaptor, connects UCI engines to xboard", False),
            ("perl interface to run chess engine tournaments", False),
            ("X Window System Chess Board", False),
            ("GTK+ chessboard program", False),
            ("chess database with play and training functionality", False),
            ("Gaviota chess endgame tablebases", False),
            ("Play chess across 3 boards!", False),
            ("Fully featured, nice looking, easy to use Chess Client", False),
            ("UCI-compliant search engine for documents", False),
        ]
        for summary, expected in cases:
            with self.subTest(summary=summary):
                self.assertEqual(engine_packages.is_engine(summary), expected)

    def test_allowed_packages_stay(self):
        pairs = [("toga2", "computer chess engine, calculates chess moves"),
                 ("polyglot", "chess engine protocol adaptor"),
                 ("pkg-one", "strong chess engine, to play chess against"),
                 ("pkg-two", "simple chess game")]
        self.assertEqual(engine_packages.engines(pairs), ["pkg-one"])

    def test_mentions_whole_words_in_any_case(self):
        files = {"a.txt": "uses Pkg-One here\nnothing\n", "b.txt": "pkg-ones and xpkg-one\n", "c.bin": None}
        found = engine_packages.mentions(["pkg-one"], sorted(files), files.get)
        self.assertEqual(found, [("a.txt", 1)])


if __name__ == "__main__":
    unittest.main()
