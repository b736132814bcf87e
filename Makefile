# Front end for the CMake build. `make` builds ./oskel, `make test` builds and
# runs every test (optimized and sanitizer builds), `make run` starts the engine.
ARCH ?= native
JOBS ?= $(shell nproc)
# Name of the engine binary beside this Makefile (testing frameworks pass EXE).
EXE ?= oskel
BUILD := build/release
SAN_BUILD := build/sanitize
TSAN_BUILD := build/tsan
CMAKE_FLAGS := -DARCH=$(ARCH)
# A compiler named by the caller (make CXX=clang++) gets a build tree of its own.
ifneq ($(filter command line environment,$(origin CXX)),)
  BUILD := build/release-$(notdir $(CXX))
  CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=$(CXX)
endif

# A word for the shell, in single quotes: paths keep their blanks, quotes and
# dollars ("/tmp/u/victim " stays one name, not /tmp/u/victim and another).
quote = '$(subst ','\'',$(1))'

# The binary's name must be a new plain file name here: a tracked file
# (EXE=Makefile) would be overwritten, a path or an empty name would put the
# binary somewhere else.
define check_exe
@case $(call quote,$(EXE)) in ""|.|..|*/*) \
	  echo "EXE must be a plain file name: "$(call quote,$(EXE)) >&2; exit 1;; esac; \
	if git ls-files --error-unmatch -- $(call quote,$(EXE)) >/dev/null 2>&1 || \
	  { [ -e $(call quote,$(EXE)) ] && ! { [ -f $(call quote,$(EXE)) ] && [ -x $(call quote,$(EXE)) ]; }; }; then \
	  echo "EXE="$(call quote,$(EXE))" is taken by a file or directory of the source tree" >&2; exit 1; fi
endef

# Copies a built binary into place by renaming a copy over it, so that an
# engine still running from the old file (a GUI's, a match's) keeps it and
# the copy cannot fail with "text file busy".
define put
cp $(1) $(2).new && mv -f $(2).new $(2)
endef

PREFIX ?= /usr/local
BINDIR = $(DESTDIR)$(PREFIX)/bin
MANDIR = $(DESTDIR)$(PREFIX)/share/man/man6
DOCDIR = $(DESTDIR)$(PREFIX)/share/doc/oskel

.PHONY: all oskel windows run debug deb test test-layers format-check format test-release test-sanitize test-tsan test-wine bench perft-bench clean fuzz \
  fuzz-build fuzz-fen fuzz-uci install uninstall

all: oskel

# ./oskel is profile-guided (PGO=0: one plain build, the default with another
# compiler): an instrumented engine runs the training workload below, then
# the engine is built again from what it recorded, with link-time
# optimisation. Each stage keeps its tree, so an unchanged source tree
# rebuilds nothing and a changed one trains again.
# Clang's profile-guided build ran the bench 1.03x GCC's and the network as
# fast. It needs clang++ with llvm-profdata and lld of its own release beside
# it (Debian's /usr/lib/llvm-N/bin; Clang takes that lld first), else GCC
# builds it; each compiler has its own trees. clang_profdata names that
# llvm-profdata, or nothing.
clang_profdata = $(shell c=$$(command -v $(1)) && d=$$(dirname "$$(readlink -f "$$c")") && \
  [ -x "$$d/llvm-profdata" ] && [ -x "$$d/ld.lld" ] && echo "$$d/llvm-profdata")
ifneq ($(filter command line environment,$(origin CXX)),)
  PGO ?= 0
  PGO_PROFDATA := $(if $(findstring clang,$(shell $(CXX) --version 2>/dev/null)),$(call clang_profdata,$(CXX)))
  PGO_COMPILER :=
else
  PGO ?= 1
  PGO_PROFDATA := $(call clang_profdata,clang++)
  PGO_COMPILER := $(if $(PGO_PROFDATA),-DCMAKE_CXX_COMPILER=clang++)
endif
PGO_CLANG := $(if $(PGO_PROFDATA),-clang)
# Another target processor (the package's portable build) has trees of its own.
PGO_TREE := $(PGO_CLANG)$(if $(filter native,$(ARCH)),,-$(ARCH))
PROFILE_GEN := build/profile-gen$(PGO_TREE)
PROFILE_USE := build/profile-use$(PGO_TREE)
PROFILE_DATA := $(CURDIR)/build/profile-data$(PGO_TREE)
PROFILE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DOSKEL_TESTS=OFF -DOSKEL_PROFILE_DATA=$(call quote,$(PROFILE_DATA)) \
  $(CMAKE_FLAGS) $(PGO_COMPILER)
# Clang writes a raw profile per process, merged into the one its second stage reads.
define profile_merge
$(if $(PGO_CLANG),$(call quote,$(PGO_PROFDATA)) merge -o $(call quote,$(PROFILE_DATA))/oskel.profdata $(call quote,$(PROFILE_DATA))/*.profraw,true)
endef
# Searches with both evaluations and perft from two positions (castling, en
# passant and promotions in the second); single-threaded, so the same profile
# every time.
define profile_workload
cd $(call quote,$(PROFILE_DATA)) && { \
  $(call quote,$(CURDIR)/$(PROFILE_GEN)/oskel) bench 16 1 13 && \
  printf 'setoption name Evaluation value Network\nbench 16 1 12\nposition startpos\nperft 5\nposition fen %s\nperft 4\nquit\n' \
    'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1' | $(call quote,$(CURDIR)/$(PROFILE_GEN)/oskel); \
  } >/dev/null 2>&1
endef

# TUNE=1: the tune engine (every tunable search value a UCI spin option, for
# SPSA), one plain optimised build in a tree of its own, as ./$(EXE).
TUNE ?= 0
TUNE_BUILD := build/tune$(patsubst build/release%,%,$(BUILD))

oskel:
	$(check_exe)
ifeq ($(TUNE),1)
	@cmake -S . -B $(TUNE_BUILD) -DCMAKE_BUILD_TYPE=Release -DOSKEL_TESTS=OFF -DOSKEL_TUNE=ON \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TUNE_BUILD) -j $(JOBS) --target oskel
	@$(call put,$(TUNE_BUILD)/oskel,./$(call quote,$(EXE)))
else ifeq ($(PGO),1)
	@cmake -S . -B $(PROFILE_GEN) -DOSKEL_PROFILE=generate $(PROFILE_FLAGS) >/dev/null
	@cmake --build $(PROFILE_GEN) -j $(JOBS) --target oskel
	@if [ ! -f $(call quote,$(PROFILE_DATA))/stamp ] || [ $(PROFILE_GEN)/oskel -nt $(call quote,$(PROFILE_DATA))/stamp ]; then \
	  echo "Training the profile-guided build"; \
	  rm -rf $(call quote,$(PROFILE_DATA)) && mkdir -p $(call quote,$(PROFILE_DATA)) && \
	  $(profile_workload) && $(profile_merge) && touch $(call quote,$(PROFILE_DATA))/stamp; fi
	@cmake -S . -B $(PROFILE_USE) -DOSKEL_PROFILE=use $(PROFILE_FLAGS) >/dev/null
	@cmake --build $(PROFILE_USE) -j $(JOBS) --target oskel
	@$(call put,$(PROFILE_USE)/oskel,./$(call quote,$(EXE)))
else
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target oskel
	@$(call put,$(BUILD)/oskel,./$(call quote,$(EXE)))
endif

# 64-bit Windows: ./oskel.exe, cross-built with mingw-w64 and statically linked.
# It runs on any x86-64 processor with popcnt unless WIN_ARCH says otherwise.
WIN_BUILD := build/windows
WIN_ARCH ?= x86-64
WIN_CXX := x86_64-w64-mingw32-g++-posix
windows:
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DARCH=$(WIN_ARCH) -DOSKEL_TESTS=ON >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS) --target oskel
	@$(call put,$(WIN_BUILD)/oskel.exe,./oskel.exe)

run: oskel
	./$(call quote,$(EXE))

# Unoptimised engine with assertions on (position invariants after every
# move, the picker's stage order): ./oskel-debug. The sanitizer run of
# `make test` uses the same build type.
debug:
	@cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/debug -j $(JOBS) --target oskel
	@$(call put,build/debug/oskel,./oskel-debug)

# The binary, its manual page and the README, under PREFIX (staged in DESTDIR).
install: oskel
	install -d $(call quote,$(BINDIR)) $(call quote,$(MANDIR)) $(call quote,$(DOCDIR))
	install -m 755 ./$(call quote,$(EXE)) $(call quote,$(BINDIR)/oskel)
	install -m 644 docs/oskel.6 $(call quote,$(MANDIR)/oskel.6)
	install -m 644 README.md $(call quote,$(DOCDIR)/README.md)

# The Debian package build/deb/oskel_<version>_amd64.deb of the portable
# x86-64 build (profile-guided like ./oskel, in trees of its own).
deb:
	@$(MAKE) --no-print-directory oskel ARCH=x86-64 EXE=oskel-x86-64
	tools/make_deb.sh oskel-x86-64 build/deb

uninstall:
	rm -f $(call quote,$(BINDIR)/oskel) $(call quote,$(MANDIR)/oskel.6) $(call quote,$(DOCDIR)/README.md)
	-rmdir $(call quote,$(DOCDIR)) 2>/dev/null

test: test-layers test-tsan test-sanitize test-wine test-release

# Folders include only themselves and the folders below them; the sources
# keep the checked-in format (when clang-format is installed); no package is
# installed with its recommendations (they bring chess engines in); no file
# names a chess engine package other than the rating opponents.
test-layers: format-check
	python3 tools/check_layers.py
	python3 tools/check_apt.py
	python3 tools/engine_packages.py check

format-check:
	@if command -v clang-format >/dev/null; then \
	  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror && echo "format: clean"; \
	else echo "clang-format is not installed: format check skipped"; fi

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The unit and protocol tests on the plain optimised build, then the search,
# perft and network tests again on ./oskel, a build of its own (profile-guided):
# the same nodes, the same moves; and the network code without king buckets
# (the network pipeline's early rounds build it) and with 16 output buckets
# compiles.
test-release: oskel
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DOSKEL_REQUIRE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd tests/protocol && OSKEL_BIN=$(call quote,$(CURDIR)/$(EXE)) OSKEL_TEST_DATA=$(CURDIR)/tests/data \
	  python3 -m unittest test_search test_perft_suites test_nnue
	$(CXX) -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -DOSKEL_NNUE_KINGS=1 eval/nnue.cpp
	$(CXX) -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -DOSKEL_NNUE_BUCKETS=16 eval/nnue.cpp

# The unit tests and the hostile-client protocol tests under ASan and UBSan.
SAN_RUN := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test-sanitize:
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOSKEL_SANITIZE=ON -DOSKEL_REQUIRE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target oskel_tests oskel
	cd $(SAN_BUILD) && $(SAN_RUN) ctest --output-on-failure -j $(JOBS) -R '^[A-Za-z0-9_]+\.' -LE slow
	cd tests/protocol && $(SAN_RUN) OSKEL_BIN=$(CURDIR)/$(SAN_BUILD)/oskel \
	  OSKEL_TEST_DATA=$(CURDIR)/tests/data python3 -m unittest test_hardening test_tb_hardening \
	  test_output test_debug_log

# Multi-threaded code under the thread sanitizer: a 4-thread bench, the search
# protocol tests (stop, ponderhit, quit, up to 128 threads), the output and
# log tests (lines printed and the log toggled while a search prints), the NUMA tests
# (threads bound on a simulated two-node machine) and the unit tests of the
# shared table, the pool and concurrent tablebase loading.
TSAN_RUN := TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp"
TSAN_UNITS := Tt.*:TtAlloc.*:PoolSearch.*:Tablebases.*
test-tsan:
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSKEL_TSAN=ON -DOSKEL_TESTS=ON -DOSKEL_REQUIRE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target oskel oskel_tests oskel_two_nodes
	$(TSAN_RUN) $(TSAN_BUILD)/oskel bench 16 4 9 >/dev/null
	$(TSAN_RUN) $(TSAN_BUILD)/tests/oskel_tests --gtest_filter='$(TSAN_UNITS)' --gtest_brief=1
	cd tests/protocol && $(TSAN_RUN) OSKEL_BIN=$(CURDIR)/$(TSAN_BUILD)/oskel \
	  OSKEL_TWO_NODES_BIN=$(CURDIR)/$(TSAN_BUILD)/tests/oskel_two_nodes \
	  python3 -m unittest test_search test_search_limits test_numa test_output test_debug_log test_threads_stress

# The Windows build under wine (skipped, with one line, without the
# cross-compiler or wine; .ci/run installs both).
WINE ?= $(or $(shell command -v wine64 2>/dev/null),$(wildcard /usr/lib/wine/wine64))
test-wine:
	@if ! command -v $(WIN_CXX) >/dev/null 2>&1 || [ -z "$(WINE)" ]; then \
	  echo "test-wine: skipped, needs $(WIN_CXX) and wine64"; \
	else \
	  $(MAKE) --no-print-directory oskel windows && \
	  cmake --build $(WIN_BUILD) -j $(JOBS) --target oskel_platform_tests && \
	  tests/wine/run.sh $(WINE) oskel.exe ./$(call quote,$(EXE)) build/wine $(WIN_BUILD)/oskel_platform_tests.exe; \
	fi

bench: oskel
	./$(call quote,$(EXE)) bench

# Bounded libFuzzer runs (need clang), FUZZ_SECONDS each; not part of `make
# test`. Each target starts from the seed corpus in tests/data/fuzz and keeps
# what it finds in build/fuzz/corpus-<target>.
FUZZ_SECONDS ?= 60
FUZZ_BUILD := build/fuzz
FUZZ_RUN = $(FUZZ_BUILD)/fuzz_$(1) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
  -artifact_prefix=$(FUZZ_BUILD)/
fuzz: fuzz-fen fuzz-uci fuzz-tb

fuzz-build:
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DOSKEL_TESTS=OFF -DOSKEL_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_fen fuzz_uci fuzz_tb

# A missing seed corpus is an error, not an empty start.
fuzz-corpus-%:
	@test -d tests/data/fuzz/$* || { echo "missing seed corpus tests/data/fuzz/$*" >&2; exit 1; }
	mkdir -p $(FUZZ_BUILD)/corpus-$* && cp tests/data/fuzz/$*/* $(FUZZ_BUILD)/corpus-$*/

fuzz-fen: fuzz-build fuzz-corpus-fen
	$(call FUZZ_RUN,fen) -max_len=300 $(FUZZ_BUILD)/corpus-fen

# Whole command streams through the real loop; the engine's own output is
# closed (-close_fd_mask=1) so that only the fuzzer reports.
fuzz-uci: fuzz-build fuzz-corpus-uci
	$(call FUZZ_RUN,uci) -max_len=4096 -timeout=60 -close_fd_mask=1 -dict=tools/fuzz_uci.dict \
	  $(FUZZ_BUILD)/corpus-uci

# Tablebase files: real small tables as seeds (read from tests/data/tb), the
# registry's messages closed (-close_fd_mask=2); crash reports still show.
FUZZ_TB_SEEDS := KRvK.rtbw KRvK.rtbz KQvK.rtbw KQvK.rtbz KNNvK.rtbw KNNvK.rtbz \
  KBvKB.rtbw KBvKB.rtbz KPvK.rtbw KPvK.rtbz KPvKP.rtbz
.PHONY: fuzz-tb
fuzz-tb: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus-tb
	cd tests/data/tb && cp $(FUZZ_TB_SEEDS) $(CURDIR)/$(FUZZ_BUILD)/corpus-tb/
	$(call FUZZ_RUN,tb) -max_len=65536 -close_fd_mask=2 $(FUZZ_BUILD)/corpus-tb

# Checks every perft count of tests/data/perft and times perft from two positions.
perft-bench:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target perft_bench
	$(BUILD)/perft_bench tests/data/perft

clean:
	rm -rf build oskel oskel.exe
