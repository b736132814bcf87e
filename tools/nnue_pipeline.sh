#!/usr/bin/env bash
# Makes the shipped network from nothing, in ten rounds: the first plays
# self-play games with the Classical evaluation and trains a network on
# them; the second builds that network into the engine, plays more games
# with it, and trains a network on both rounds' positions; the third
# builds that one in, plays its games, and trains a network on the first
# and third rounds' positions, starting from the second round's network
# (its weights, trained further); the fourth and the fifth do the same,
# each with the network of the round before it and the positions of the
# first, third and later rounds; the sixth trains the fifth's network
# further on its own games (and a few more of Classical's) alone; the
# seventh gives the sixth's network king buckets and trains it further on
# the sixth round's positions and its own games; the eighth plays more
# games of the sixth's network and the seventh's own, and trains the
# seventh's further on the sixth to eighth rounds' positions; the ninth
# and the tenth do the same with the networks of the two rounds before
# each. Datagen's engines build in a tree of their own (build/pipeline):
# the rounds before the seventh have no king buckets. The result is
# eval/oskel.nnue; `make` then builds it into the engine.
#
#   tools/nnue_pipeline.sh [JOBS]      (JOBS datagen processes at once, default 6)
#
# Each datagen process is deterministic (one thread, a node limit, its own
# seed), and training is deterministic for the same data, options, thread
# count and torch build. The shipped rounds' networks 7 and 8 were trained
# by earlier versions of the trainer (7's gradient sums changed from run to
# run; both summed in another order than today's), so a run from nothing
# trains networks that differ from them in detail, and the later rounds'
# games then differ too: the result is a network of the same recipe and
# strength, not of the same bytes.
#
# Data goes to data/pipeline/ (outside git), in the directories it was
# first made in: training reads files in the order of their paths (the
# networks of rounds 7 and 8 were trained on the same files under other
# names, so in another order). The time it took here is in the README.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-6}
nodes=5000
# Data files: dir/seed:positions, or dir/seed:first+positions for a file
# whose run was stopped after `first` positions and resumed (a resumed run
# plays other openings, so it is replayed the same way). A run stopped
# without a resume is cut where it stopped.
round1=(d1/1:943624 d1/2:945794 d1/3:949603 d1/4:944297 d1/5:949641 d1/6:952758
        d2/7:835675 d2/8:831509 d2/9:832878 d2/10:841069 d2/11:832017 d2/12:835178
        d2/13:8597
        d3/13:560100+704246 d3/14:432434+576428 d3/15:581515+726041 d3/16:457669+602440
        d3/17:436501+579917 d3/18:440373+583811
        d4/19:129957 d4/20:132046 d4/21:131683)
round2=(d5/22:193755 d5/23:194166 d5/24:395244 d5/25:397168 d5/26:397092
        d5/27:397809 d5/28:395772 d5/29:389690 d5/30:391326 d5/31:393280
        d5/32:398202 d5/33:395669 d5/34:400033 d5/35:398706 d5/36:396574)
round3=(d7/40:1000047 d7/41:1000046 d7/42:1000021 d7/43:1000153 d7/44:1000158
        d7/45:1000042 d7/46:1000107 d7/47:1000039 d7/48:1000071 d7/49:1000063
        d7/50:1000036 d7/51:1000028 d7/52:1000020 d7/53:1000035)
round4=(d8/54:1000037 d8/55:1000010 d8/56:1000074 d8/57:1000055 d8/58:1000020 d8/59:1000083
        d8/60:1000196 d8/61:1000034 d8/62:1000059 d8/63:1000014 d8/64:1000058)
round5=(d10/72:1000047 d10/73:1000031 d10/74:1000156 d10/75:1000165 d10/76:1000015 d10/77:1000036
        d10/78:1000014 d10/79:1000012 d10/80:1000039 d10/81:1000004 d10/82:1000009)
# Round 6: the round-5 network's own games, and a few more of Classical's.
round6=(d11/100:2772341 d11/101:2771346 d11/102:2768693 d11/103:2779283 d11/104:2777794
        d11/105:2775039 d11/106:2772856 d11/107:2765330 d11/108:2772893)
round6_classical=(d11/200:1076385 d11/201:761069 d11/202:760901)
# Round 7: the round-6 network's own games.
round7=(d12/110:1425295+2601718 d12/111:1431721+2613915 d12/112:1429969+2606030
        d12/113:1421070+2572047 d12/114:1439033+2602403 d12/115:1440818+2622399
        d12/116:1445466+2601627 d12/117:1437514+2619271 d12/118:1448652+2606065
        d12/119:1440683+2619752 d12/120:1446253+2617535 d12/121:1439593+2613586)
# Round 8: more of the round-6 network's games, and the round-7 network's own.
round8_round6=(d13/122:1069416 d13/123:1037061 d13/124:1056758 d13/125:1068598
               d13/126:1078261 d13/127:1043465 d13/128:1046228 d13/129:1063358
               d13/130:1071754 d13/131:1058292 d13/132:1075946 d13/133:1064988
               d13/134:1064278)
round8=(d14/140:2227794 d14/141:1033968 d14/142:1027268 d14/143:1038414 d14/144:1034944
        d14/145:1033069 d14/146:1031769 d14/147:1037434 d14/148:1032845 d14/149:1035884
        d14/150:1034803 d14/151:1027899 d14/152:1036780)
# Round 9: round 7's network's further games, and round 8's own.
round9_round7=(d15/160:1135706 d15/161:1131672 d15/162:1116576 d15/163:1106781 d15/164:1119773
               d15/165:1127878 d15/166:1113993 d15/167:1110069 d15/168:1127511 d15/169:1129118
               d15/170:1117371 d15/171:1117418 d15/172:1128729)
round9=(d16/180:448915 d16/181:450950 d16/182:452218 d16/183:444104 d16/184:453960
        d16/185:458346 d16/186:442461 d16/187:447757 d16/188:455121 d16/189:447169
        d16/190:449604 d16/191:452947 d16/192:456688)
# Round 10: round 8's network's further games, and round 9's own.
round10_round8=(d17/220:1582054 d17/221:1585885 d17/222:1555474 d17/223:1563555 d17/224:1553781
                d17/225:1560489 d17/226:1590656 d17/227:1561376 d17/228:1586592 d17/229:1577698
                d17/230:1593733 d17/231:1568593 d17/232:1562008)
round10=(d18/240:365426 d18/241:366493 d18/242:369044 d18/243:366457 d18/244:371827
         d18/245:361844 d18/246:362266 d18/247:365786 d18/248:374522 d18/249:372042
         d18/250:370510 d18/251:364037 d18/252:364226)
# The thread count is part of the recipe: sums run in another order with another.
round1_train=(--epochs 8 --k 400 --blend 0.8 --seed 1 --threads 6)
round2_train=(--epochs 10 --k 400 --blend 0.8 --seed 1 --threads 6)
round3_train=(--epochs 4 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 7)
round4_train=(--epochs 4 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 4)
round5_train=(--epochs 4 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 7)
round6_train=(--epochs 4 --lr 0.00025 --k 400 --blend 0.8 --seed 1 --threads 6)
round7_train=(--epochs 4 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 6)
round8_train=(--epochs 3 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 6)
round9_train=(--epochs 3 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 6)
round10_train=(--epochs 3 --lr 0.0005 --k 400 --blend 0.8 --seed 1 --threads 6)

dir=data/pipeline
bin=build/pipeline/datagen
# Networks without king buckets, up to round 6's (datagen's build and the
# trainer read the layout from here); datagen's table is 16 MB up to round 7,
# 2 MB after (many processes' tables then miss the cache less).
export OSKEL_NNUE_KINGS=1
table=16
start=$(date +%s)
inputs=()

# One file: from nothing to `first`, cut there, resumed to `count`.
make_file() {
  local out=$1 seed=$2 first=$3 count=$4 eval=$5
  if [ "$first" -gt 0 ]; then
    $bin "$out" "$nodes" "$seed" "$first" "$eval" "$table"
    truncate -s $((first * 32)) "$out"
  fi
  $bin "$out" "$nodes" "$seed" "$count" "$eval" "$table"
}

# Plays the files of one round (missing or short ones) with the evaluation
# and the network given (of OSKEL_NNUE_KINGS king buckets), and adds them to inputs.
play() {
  local eval=$1 net=$2 running=0
  shift 2
  # datagen builds in its own tree, with the network of the round before,
  # its score unscaled by the material as when the rounds were played.
  cmake -S . -B build/pipeline -DCMAKE_BUILD_TYPE=Release -DOSKEL_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-DOSKEL_NNUE_KINGS=$OSKEL_NNUE_KINGS -DOSKEL_NNUE_MATERIAL_SCALE=0" \
    -DOSKEL_NNUE_FILE="$PWD/$net" >/dev/null
  cmake --build build/pipeline -j "$jobs" --target datagen
  for f in "$@"; do
    local sub=${f%%/*} rest=${f#*/}
    local seed=${rest%%:*} runs=${rest#*:}
    local count=${runs##*+} first=0
    [ "$runs" != "$count" ] && first=${runs%%+*}
    local out=$dir/$sub/gen-$seed.bin
    mkdir -p "$dir/$sub"
    inputs+=("$out:$count")
    local have=$(($(stat -c %s "$out" 2>/dev/null || echo 0) / 32))
    if [ "$have" -lt "$count" ]; then
      # A fresh file: a run resumed from another point would play other openings.
      rm -f "$out"
      make_file "$out" "$seed" "$first" "$count" "$eval" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
      fi
    fi
  done
  wait
  # `wait` does not say that a run failed (a full disk): a file short of its count does.
  for f in "$@"; do
    local sub=${f%%/*} rest=${f#*/}
    local seed=${rest%%:*} runs=${rest#*:}
    local out=$dir/$sub/gen-$seed.bin
    local have=$(($(stat -c %s "$out" 2>/dev/null || echo 0) / 32))
    if [ "$have" -lt "${runs##*+}" ]; then
      echo "pipeline: $out holds $have of ${runs##*+} positions (its datagen failed)" >&2
      exit 1
    fi
  done
  echo "data: $(($(date +%s) - start)) s"
}

# Trains round N's network further from round PREV's on all inputs so far,
# keeps a copy of it and reports the time.
train_round() {
  local n=$1 prev=$2
  shift 2
  /usr/bin/python3 tools/nnue_train.py "${inputs[@]}" --out eval/oskel.nnue \
    --init $dir/round$prev.nnue "$@"
  cp eval/oskel.nnue $dir/round$n.nnue
  echo "round $n: $(($(date +%s) - start)) s"
}

# Round 1 plays Classical: its engine carries a network that sees material only.
mkdir -p $dir
/usr/bin/python3 -c "import sys; sys.path.insert(0, 'tools'); import nnue_format as f
f.write_net('$dir/material.nnue', *f.material_net(), 'material only')"
play Classical $dir/material.nnue "${round1[@]}"
round1_inputs=("${inputs[@]}")
/usr/bin/python3 tools/nnue_train.py "${inputs[@]}" --out eval/oskel.nnue "${round1_train[@]}"
echo "round 1: $(($(date +%s) - start)) s"
play Network eval/oskel.nnue "${round2[@]}"
/usr/bin/python3 tools/nnue_train.py "${inputs[@]}" --out eval/oskel.nnue "${round2_train[@]}"
cp eval/oskel.nnue $dir/round2.nnue
echo "round 2: $(($(date +%s) - start)) s"
inputs=("${round1_inputs[@]}")
play Network eval/oskel.nnue "${round3[@]}"
train_round 3 2 "${round3_train[@]}"
play Network eval/oskel.nnue "${round4[@]}"
train_round 4 3 "${round4_train[@]}"
play Network eval/oskel.nnue "${round5[@]}"
train_round 5 4 "${round5_train[@]}"
# Round 6 trains on its own positions only, from round 5's weights.
inputs=()
play Network eval/oskel.nnue "${round6[@]}"
play Classical eval/oskel.nnue "${round6_classical[@]}"
train_round 6 5 "${round6_train[@]}"
# Round 7 adds its games to round 6's positions and trains with king buckets.
play Network eval/oskel.nnue "${round7[@]}"
OSKEL_NNUE_KINGS=4 train_round 7 6 "${round7_train[@]}"
# Round 8 adds more of round 6's network's games and round 7's own.
table=2
play Network $dir/round6.nnue "${round8_round6[@]}"
OSKEL_NNUE_KINGS=4
play Network $dir/round7.nnue "${round8[@]}"
train_round 8 7 "${round8_train[@]}"
# Round 9 adds more of round 7's network's games and round 8's own.
play Network $dir/round7.nnue "${round9_round7[@]}"
play Network $dir/round8.nnue "${round9[@]}"
train_round 9 8 "${round9_train[@]}"
# Round 10 adds more of round 8's network's games and round 9's own.
play Network $dir/round8.nnue "${round10_round8[@]}"
play Network $dir/round9.nnue "${round10[@]}"
train_round 10 9 "${round10_train[@]}"
echo "pipeline: $(($(date +%s) - start)) s; now run make to build the network in"
