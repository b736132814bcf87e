# Front end for the CMake build. `make` builds ./oskel, `make test` builds and
# runs every test (optimized and sanitizer builds), `make run` starts the engine.
ARCH ?= native
JOBS ?= $(shell nproc)
BUILD := build/release
SAN_BUILD := build/sanitize
TSAN_BUILD := build/tsan
CMAKE_FLAGS := -DARCH=$(ARCH)

.PHONY: all oskel windows run test test-release test-sanitize test-tsan test-wine bench perft-bench clean fuzz

all: oskel

oskel:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target oskel
	@cp $(BUILD)/oskel ./oskel

# 64-bit Windows: ./oskel.exe, cross-built with mingw-w64 and statically linked.
# It runs on any x86-64 processor with popcnt unless WIN_ARCH says otherwise.
WIN_BUILD := build/windows
WIN_ARCH ?= x86-64
WIN_CXX := x86_64-w64-mingw32-g++-posix
windows:
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DARCH=$(WIN_ARCH) -DOSKEL_TESTS=ON >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS) --target oskel
	@cp $(WIN_BUILD)/oskel.exe ./oskel.exe

run: oskel
	./oskel

test: test-tsan test-sanitize test-wine test-release

test-release: oskel
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOSKEL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target oskel_tests
	cd $(SAN_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -R '^[A-Za-z0-9_]+\.' -LE slow

# Multi-threaded searches under the thread sanitizer: a 4-thread bench, the
# search protocol tests (stop, ponderhit, quit, up to 128 threads) and the
# NUMA tests (threads bound on a simulated two-node machine).
TSAN_RUN := TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp"
test-tsan:
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSKEL_TSAN=ON -DOSKEL_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target oskel oskel_two_nodes
	$(TSAN_RUN) $(TSAN_BUILD)/oskel bench 16 4 9 >/dev/null
	cd tests/protocol && $(TSAN_RUN) OSKEL_BIN=$(CURDIR)/$(TSAN_BUILD)/oskel \
	  OSKEL_TWO_NODES_BIN=$(CURDIR)/$(TSAN_BUILD)/tests/oskel_two_nodes python3 -m unittest test_search test_numa

# The Windows build under wine (skipped, with one line, without the
# cross-compiler or wine; .ci/run installs both).
WINE ?= $(or $(shell command -v wine64 2>/dev/null),$(wildcard /usr/lib/wine/wine64))
test-wine:
	@if ! command -v $(WIN_CXX) >/dev/null 2>&1 || [ -z "$(WINE)" ]; then \
	  echo "test-wine: skipped, needs $(WIN_CXX) and wine64"; \
	else \
	  $(MAKE) --no-print-directory oskel windows && \
	  cmake --build $(WIN_BUILD) -j $(JOBS) --target oskel_platform_tests && \
	  tests/wine/run.sh $(WINE) oskel.exe oskel build/wine $(WIN_BUILD)/oskel_platform_tests.exe; \
	fi

bench: oskel
	./oskel bench

# Bounded libFuzzer run over FEN input (needs clang); not part of `make test`.
FUZZ_SECONDS ?= 60
fuzz:
	@cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DOSKEL_TESTS=OFF -DOSKEL_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_fen
	mkdir -p build/fuzz/corpus && cp tests/data/fens.txt build/fuzz/corpus/ 2>/dev/null || true
	build/fuzz/fuzz_fen -max_total_time=$(FUZZ_SECONDS) -max_len=300 build/fuzz/corpus

# Checks every perft count of tests/data/perft and times perft from two positions.
perft-bench:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target perft_bench
	$(BUILD)/perft_bench tests/data/perft

clean:
	rm -rf build oskel oskel.exe
