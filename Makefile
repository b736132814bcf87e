# Front end for the CMake build. `make` builds ./oskel, `make test` builds and
# runs every test (optimized and sanitizer builds), `make run` starts the engine.
ARCH ?= native
JOBS ?= $(shell nproc)
BUILD := build/release
SAN_BUILD := build/sanitize
TSAN_BUILD := build/tsan
CMAKE_FLAGS := -DARCH=$(ARCH)

.PHONY: all oskel run test test-release test-sanitize test-tsan bench perft-bench clean fuzz

all: oskel

oskel:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target oskel
	@cp $(BUILD)/oskel ./oskel

run: oskel
	./oskel

test: test-tsan test-sanitize test-release

test-release: oskel
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOSKEL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target oskel_tests
	cd $(SAN_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -R '^[A-Za-z0-9_]+\.' -LE slow

# Multi-threaded searches under the thread sanitizer: a 4-thread bench and the
# search protocol tests (stop, ponderhit, quit, up to 128 threads).
TSAN_RUN := TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp"
test-tsan:
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSKEL_TSAN=ON -DOSKEL_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target oskel
	$(TSAN_RUN) $(TSAN_BUILD)/oskel bench 16 4 9 >/dev/null
	cd tests/protocol && $(TSAN_RUN) OSKEL_BIN=$(CURDIR)/$(TSAN_BUILD)/oskel python3 -m unittest test_search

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

# Bounded libFuzzer run over tablebase files, seeded with real small tables
# (needs clang); not part of `make test`.
FUZZ_TB_SEEDS := KRvK.rtbw KRvK.rtbz KQvK.rtbw KQvK.rtbz KNNvK.rtbw KNNvK.rtbz \
  KBvKB.rtbw KBvKB.rtbz KPvK.rtbw KPvK.rtbz KPvKP.rtbz
.PHONY: fuzz-tb
fuzz-tb:
	@cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DOSKEL_TESTS=OFF -DOSKEL_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_tb
	mkdir -p build/fuzz/tb-corpus
	cd tests/data/tb && cp $(FUZZ_TB_SEEDS) $(CURDIR)/build/fuzz/tb-corpus/
	build/fuzz/fuzz_tb -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -close_fd_mask=2 \
	  -artifact_prefix=build/fuzz/ build/fuzz/tb-corpus

# Checks every perft count of tests/data/perft and times perft from two positions.
perft-bench:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target perft_bench
	$(BUILD)/perft_bench tests/data/perft

clean:
	rm -rf build oskel
