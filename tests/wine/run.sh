#!/usr/bin/env bash
# The Windows build under wine, beside the Linux build: bench node count,
# tablebase probes and a tablebase-ranked search compared between the two,
# then the protocol tests and the perft suites against oskel.exe, after the
# cross-built platform unit tests when given.
# Usage: tests/wine/run.sh WINE OSKEL_EXE LINUX_OSKEL WINEPREFIX [UNIT_TESTS_EXE]
set -euo pipefail
cd "$(dirname "$0")/../.."
wine=$1 exe=$(realpath "$2") linux=$(realpath "$3")
export WINEPREFIX=$(realpath -m "$4") WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
# Now and then (about one start in 8000 here) wine fails to start: "failed
# to map the shared user data", because address space randomisation put
# something where wine needs its fixed mappings. Without randomisation the
# layout is the same at every start.
runner=("$wine")
setarch "$(uname -m)" -R true 2>/dev/null && runner=(setarch "$(uname -m)" -R "$wine")
runner_line=$(printf '%q ' "${runner[@]}")

# One wine server and its services for the whole run, started away from the
# tests' pipes: a server started by a test's engine would hold that test's
# output open until it exits. The first start also creates the prefix.
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k </dev/null >/dev/null 2>&1 || true' EXIT
timeout 600 "${runner[@]}" wineboot -i </dev/null >/dev/null 2>&1

[ $# -ge 5 ] && "${runner[@]}" "$5"
python3 tests/wine/compare.py --linux "$linux" --exe "$exe" --wine "$runner_line"
cd tests/protocol
OSKEL_BIN=$exe OSKEL_RUNNER=$runner_line OSKEL_TEST_DATA=$(realpath ../data) \
  python3 -m unittest test_uci test_eval test_search test_search_limits test_hardening test_tb_hardening \
  test_perft_suites test_nnue
