#!/usr/bin/env bash
# Makes the shipped network from nothing: builds the engine and datagen,
# plays the self-play games of every data file (seed and position count as
# listed below), trains, and writes eval/oskel.nnue; `make` then builds it
# into the engine. Each datagen process is deterministic (one thread, a
# node limit, its own seed), so the same engine source gives the same data
# and, with the same torch build, the same network.
#
#   tools/nnue_pipeline.sh [JOBS]      (JOBS datagen processes at once, default 6)
#
# Data goes to data/pipeline/ (outside git). The time it took here is in
# the commit that shipped the network.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-6}
nodes=5000
# Data files: seed:positions, or seed:first+positions for a file whose run
# was stopped after `first` positions and resumed (a resumed run plays other
# openings, so it is replayed the same way). Must match the description of
# the shipped network.
files=(1:943624 2:945794 3:949603 4:944297 5:949641 6:952758
       7:835675 8:831509 9:832878 10:841069 11:832017 12:835178
       13:560100+704246 14:432434+576428 15:581515+726041 16:457669+602440
       17:436501+579917 18:440373+583811 19:129957 20:132046 21:131683)
# The thread count is part of the recipe: sums run in another order with another.
train_args=(--epochs 8 --k 400 --blend 0.8 --seed 1 --threads 6)

make oskel JOBS="$jobs"
cmake --build build/release -j "$jobs" --target datagen
dir=data/pipeline
mkdir -p "$dir"
start=$(date +%s)
inputs=()
running=0
# One file: from nothing to `first`, cut there, resumed to `count`.
make_file() {
  local out=$1 seed=$2 first=$3 count=$4
  if [ "$first" -gt 0 ]; then
    build/release/datagen "$out" "$nodes" "$seed" "$first"
    truncate -s $((first * 32)) "$out"
  fi
  build/release/datagen "$out" "$nodes" "$seed" "$count"
}
for f in "${files[@]}"; do
  seed=${f%%:*} runs=${f#*:}
  count=${runs##*+} first=0
  [ "$runs" != "$count" ] && first=${runs%%+*}
  out=$dir/gen-$seed.bin
  inputs+=("$out:$count")
  have=$(($(stat -c %s "$out" 2>/dev/null || echo 0) / 32))
  if [ "$have" -lt "$count" ]; then
    # A fresh file: a run resumed from another point would play other openings.
    rm -f "$out"
    make_file "$out" "$seed" "$first" "$count" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  fi
done
wait
echo "data: $(($(date +%s) - start)) s"
/usr/bin/python3 tools/nnue_train.py "${inputs[@]}" --out eval/oskel.nnue "${train_args[@]}"
echo "pipeline: $(($(date +%s) - start)) s; now run make to build the network in"
