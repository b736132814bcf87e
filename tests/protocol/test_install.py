"""make install / uninstall into a staging directory, the manual page, the
Debian package, and the build as testing frameworks drive it (make
EXE=<name>, one-line bench result)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TIMEOUT = 900  # a first build may have to compile everything; only a hang fails


def make(*args):
    return subprocess.run(["make", "-s", "-C", ROOT, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=TIMEOUT)


class Install(unittest.TestCase):
    def test_install_and_uninstall_into_destdir(self):
        with tempfile.TemporaryDirectory() as dest:
            r = make("install", "DESTDIR=" + dest, "PREFIX=/usr")
            self.assertEqual(r.returncode, 0, r.stdout)
            files = ["usr/bin/oskel", "usr/share/man/man6/oskel.6", "usr/share/doc/oskel/README.md"]
            for f in files:
                self.assertTrue(os.path.isfile(os.path.join(dest, f)), f)
            self.assertTrue(os.access(os.path.join(dest, files[0]), os.X_OK))
            out = subprocess.run([os.path.join(dest, files[0])], input="uci\nquit\n", text=True,
                                 stdout=subprocess.PIPE, timeout=60).stdout
            self.assertIn("uciok", out.splitlines())
            if shutil.which("man"):
                page = subprocess.run(["man", "-l", os.path.join(dest, files[1])], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=60,
                                      env=dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80"))
                self.assertEqual(page.returncode, 0, page.stderr)
                for section in ("SYNOPSIS", "COMMANDS", "OPTIONS", "TABLEBASES", "EXIT STATUS"):
                    self.assertIn(section, page.stdout)
                self.assertEqual(page.stderr, "")
            else:
                print("man is not installed: the manual page is installed but not rendered")

            r = make("uninstall", "DESTDIR=" + dest, "PREFIX=/usr")
            self.assertEqual(r.returncode, 0, r.stdout)
            left = [os.path.join(d, f) for d, _, fs in os.walk(dest) for f in fs]
            self.assertEqual(left, [])


class PathsWithBlanks(unittest.TestCase):
    def test_blanks_and_quotes_in_prefix_and_destdir(self):
        before = sorted(os.listdir(ROOT))
        with tempfile.TemporaryDirectory() as tmp:
            dest, prefix = os.path.join(tmp, "dest dir"), "/p with space/it's"
            r = make("install", "DESTDIR=" + dest, "PREFIX=" + prefix)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertTrue(os.path.isfile(dest + prefix + "/bin/oskel"))
            self.assertEqual(sorted(os.listdir(ROOT)), before)  # nothing made inside the tree
            r = make("uninstall", "DESTDIR=" + dest, "PREFIX=" + prefix)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertEqual([f for _, _, fs in os.walk(dest) for f in fs], [])

    def test_uninstall_never_removes_a_path_split_at_a_blank(self):
        with tempfile.TemporaryDirectory() as tmp:
            victim = os.path.join(tmp, "victim")
            with open(victim, "w") as f:
                f.write("kept\n")
            r = make("uninstall", "DESTDIR=" + victim + " ", "PREFIX=/opt/x")
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertTrue(os.path.isfile(victim))


class ExeNames(unittest.TestCase):
    def test_exe_names_that_are_no_new_plain_file_are_refused(self):
        tracked = {n: open(os.path.join(ROOT, n), "rb").read() for n in ("Makefile", "README.md")}
        docs = sorted(os.listdir(os.path.join(ROOT, "docs")))
        for name in ("Makefile", "README.md", "docs", "", "no/such/dir"):
            r = make("EXE=" + name)
            self.assertNotEqual(r.returncode, 0, name)
            self.assertRegex(r.stdout, r"EXE", name)
        for n, data in tracked.items():
            self.assertEqual(open(os.path.join(ROOT, n), "rb").read(), data, n)
        self.assertEqual(sorted(os.listdir(os.path.join(ROOT, "docs"))), docs)

class TestingFrameworks(unittest.TestCase):
    def test_exe_name_and_one_line_bench_result(self):
        name = "oskel-exe-test-%d" % os.getpid()
        path = os.path.join(ROOT, name)
        try:
            r = make("EXE=" + name)
            self.assertEqual(r.returncode, 0, r.stdout)
            bench = subprocess.run([path, "bench", "16", "1", "6"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=300)
        finally:
            if os.path.exists(path):
                os.unlink(path)
        last = bench.stderr.splitlines()[-1]
        m = re.fullmatch(r"(\d+) nodes (\d+) nps", last)
        self.assertIsNotNone(m, last)
        self.assertEqual(m.group(1), re.search(r"Nodes searched\s*: (\d+)", bench.stderr).group(1))
        self.assertEqual(m.group(2), re.search(r"Nodes/second\s*: (\d+)", bench.stderr).group(1))


class AptCheck(unittest.TestCase):
    def test_installs_without_recommendations_are_caught(self):
        import sys
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import check_apt
        get, apt = "apt-get in" + "stall", "apt in" + "stall"  # split so that this file passes the check
        files = {
            "ok.sh": get + " -y --no-install-recommends polyglot\n",
            "split.sh": get + " -y \\\n  --no-install-recommends wine64\n",
            "bad.sh": "echo\n" + get + " -y -qq polyglot\n",
            "short.md": "run `" + apt + " xboard` first\n",
            "other.txt": "apt-get update\n",
        }
        bad = check_apt.offenders(sorted(files), files.get)
        self.assertEqual(bad, ["bad.sh: " + get + " -y -qq polyglot", "short.md: run `" + apt + " xboard` first"])


class LayerCheck(unittest.TestCase):
    # Trees of a few files: what each must report, if anything.
    CASES = [
        ("definition on the declaring floor",
         {"search/pool.h": "void pool_wait(int idx);\n",
          "search/pool.cpp": "void pool_wait(int idx) {\n}\n"}, []),
        ("definition only on a higher floor",
         {"search/pool.h": "void pool_wait(int idx);\nextern int pool_size;\n",
          "threads/thread.cpp": "int pool_size = 4;\nvoid pool_wait(int idx) {\n}\n"},
         ["search/pool.h declares pool_size, defined only above it in threads/thread.cpp",
          "search/pool.h declares pool_wait, defined only above it in threads/thread.cpp"]),
        ("an inline body is no declaration",
         {"board/edit.h": "static inline int twice(int x) { return 2 * x; }\n",
          "uci/uci.cpp": "int twice(int x) {\n  return x;\n}\n"}, []),
        ("include of a higher floor",
         {"board/position.h": '#include "platform/platform.h"\n#include "search/pool.h"\n'},
         ["board/position.h includes search/ (above board/)"]),
    ]

    def test_references_upwards_are_caught(self):
        import sys
        import tempfile
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import check_layers
        for name, files, expected in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(check_layers.violations(root), expected)


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"),
                     "dpkg-deb or dpkg-shlibdeps is missing: the package is not built")
class Package(unittest.TestCase):
    def test_the_package_holds_the_engine_and_its_documents_and_its_engine_runs(self):
        engine = os.environ.get("OSKEL_BIN", os.path.join(ROOT, "oskel"))
        with tempfile.TemporaryDirectory() as scratch:
            r = subprocess.run([os.path.join(ROOT, "tools", "make_deb.sh"), engine, scratch],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
            self.assertEqual(r.returncode, 0, r.stderr)
            deb = r.stdout.strip()
            self.assertRegex(os.path.basename(deb), r"^oskel_0\.[0-9]{8}(\+git[0-9a-f]+)?_amd64\.deb$")
            listing = subprocess.run(["dpkg-deb", "-c", deb], stdout=subprocess.PIPE, text=True).stdout
            files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
            self.assertEqual(files, ["./usr/games/oskel", "./usr/share/doc/oskel/README.md.gz",
                                     "./usr/share/doc/oskel/changelog.gz", "./usr/share/doc/oskel/copyright",
                                     "./usr/share/man/man6/oskel.6.gz"])
            self.assertIn("root/root", listing)
            control = subprocess.run(["dpkg-deb", "-f", deb], stdout=subprocess.PIPE, text=True).stdout
            for field in ("Package: oskel", "Architecture: amd64", "Section: games"):
                self.assertIn(field, control.splitlines())
            self.assertRegex(control, r"Depends: .*libc6 \(>= ")
            root = os.path.join(scratch, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            out = subprocess.run([os.path.join(root, "usr", "games", "oskel"), "bench", "16", "1", "8"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600).stdout
            self.assertEqual(out.splitlines()[-1].split()[:2], ["241850", "nodes"], out)


if __name__ == "__main__":
    unittest.main()
