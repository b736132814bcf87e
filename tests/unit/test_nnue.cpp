// The neural evaluation: file checks, the vector and portable output paths,
// the incremental first layer against a refresh, colour symmetry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/legality.h"
#include "board/makemove.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "moves/movegen.h"
#include "uci/benchmark.h"
#include "uci/uci.h"

namespace {

// The seed is fixed, so a run draws the same numbers each time. The tests share this one state, so
// running a selection of them or changing their order changes the networks and walks they get.
uint64_t rng_state = 0x9E3779B97F4A7C15ULL;
// Both ends are included: rand_in(0, 2) gives 0, 1 or 2. hi must not be below lo, since hi = lo -
// 1 would divide by zero.
int rand_in(int lo, int hi) { return lo + (int)(prng_rand(&rng_state) % (uint64_t)(hi - lo + 1)); }

// A network with random weights of first-layer sums that stay in the int16
// range and often cross the clipping bounds.
NnueNet *random_net(int which = 0) {
  // Static storage keeps the returned pointer valid after the call, but another call with the same
  // index refills that network in place. Two slots let a test hold two different networks at once.
  static NnueNet nets[2];
  NnueNet &net = nets[which];
  for (int16_t &b : net.ft_bias) b = (int16_t)rand_in(-40, 120);
  for (int16_t &w : net.ft_weight) w = (int16_t)rand_in(-60, 60);
  for (auto &row : net.out_weight)
    for (int16_t &w : row) w = (int16_t)rand_in(-2000, 2000);
  for (int32_t &b : net.out_bias) b = rand_in(-200000, 200000);
  return &net;
}

// Makes a network the one in use for a scope.
struct UseNet {
  const NnueNet *saved = nnue_net;
  explicit UseNet(const NnueNet *net) {
    nnue_net = net;
    // The epoch moves with the pointer, as it does on a successful nnue_load. The destructor
    // raises it again instead of putting the old number back, so a restored network does not share
    // an epoch with the temporary one.
    nnue_epoch++;
  }
  ~UseNet() {
    nnue_net = saved;
    nnue_epoch++;
  }
};

void put_u32(std::vector<uint8_t> &v, uint32_t x) {
  // Low byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// A valid file image of net, with header fields open to damage.
std::vector<uint8_t> image(const NnueNet &net, const std::string &desc, uint32_t version,
                           uint32_t hash) {
  // The header takes 16 bytes: magic at 0, version at 4, hash at 8, description length at 12. The
  // description starts at 16 and the layers follow it without padding. The damaged images below
  // rely on these offsets.
  std::vector<uint8_t> v = {'O', 'S', 'K', 'N'};
  put_u32(v, version);
  put_u32(v, hash);
  put_u32(v, (uint32_t)desc.size());
  v.insert(v.end(), desc.begin(), desc.end());
  auto put_i16s = [&](const int16_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) v.push_back((uint8_t)p[i]), v.push_back((uint8_t)(p[i] >> 8));
  };
  put_i16s(net.ft_bias, NNUE_HIDDEN);
  put_i16s(net.ft_weight, (size_t)NNUE_INPUTS * NNUE_HIDDEN);
  // The bucket rows lie one after another in memory, so the whole table is written as a single run
  // from its first element.
  put_i16s(&net.out_weight[0][0], (size_t)NNUE_BUCKETS * 2 * NNUE_HIDDEN);
  for (int32_t b : net.out_bias) put_u32(v, (uint32_t)b);
  return v;
}

std::string write_temp(const char *name, const std::vector<uint8_t> &bytes) {
  std::string path = ::testing::TempDir() + name;
  FILE *f = fopen(path.c_str(), "wb");
  // An empty vector may have a null data pointer, so the write is skipped. Opening with "wb" has
  // already made the zero-length file that the empty case needs.
  if (bytes.size()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

struct NnueEnv : ::testing::Environment {
  void SetUp() override { engine_startup(); }
};
// The initialiser registers the environment before main runs, so engine_startup comes ahead of the
// first test. GoogleTest owns the object and deletes it.
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new NnueEnv);

}  // namespace

TEST(NnueFile, EveryBadFileIsRefusedAndTheNetworkInUseStays) {
  const NnueNet &net = *random_net();
  const std::vector<uint8_t> good = image(net, "test net", NNUE_VERSION, nnue_arch_hash());
  std::vector<uint8_t> bad_magic = good, long_desc = good;
  bad_magic[0] = 'X';
  // Bytes 12 and 13 are the low half of the description length. The length was 8, so its upper
  // bytes are zero and it now reads 0x7FFF, or 32767, while the text itself is unchanged.
  long_desc[12] = 0xFF, long_desc[13] = 0x7F;
  // Output weights whose sums could leave int32 (the last bucket's).
  NnueNet *huge = new NnueNet(net);
  for (int16_t &w : huge->out_weight[NNUE_BUCKETS - 1]) w = 32767;
  // The expected texts are tied to the current numbers: "format version 3" is the answer to
  // NNUE_VERSION + 1, so it holds only while NNUE_VERSION is 2 and must change with it. The
  // header_only case stops at 15 bytes, one short of the full header.
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *why;
  } cases[] = {
      {"empty", {}, "truncated"},
      {"header_only", std::vector<uint8_t>(good.begin(), good.begin() + 15), "truncated"},
      {"magic", bad_magic, "not an Oskel network file"},
      {"version", image(net, "x", NNUE_VERSION + 1, nnue_arch_hash()), "format version 3"},
      {"old_version", image(net, "x", 1, nnue_arch_hash()), "format version 1"},
      {"sizes", image(net, "x", NNUE_VERSION, nnue_arch_hash() ^ 1), "other layer sizes"},
      {"description", long_desc, "description longer"},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
      {"trailing",
       [&] {
         auto v = good;
         v.push_back(0);
         return v;
       }(),
       "trailing data"},
      {"overflow", image(*huge, "x", NNUE_VERSION, nnue_arch_hash()), "would overflow"},
  };
  delete huge;
  // Taken before the first load, so the loop can show that a refused file changes neither the
  // pointer nor the epoch.
  const NnueNet *before = nnue_net;
  const uint32_t epoch = nnue_epoch;
  char msg[2300];
  for (const Case &c : cases) {
    const std::string path = write_temp(c.name, c.bytes);
    EXPECT_FALSE(nnue_load(path.c_str(), msg, sizeof(msg))) << c.name;
    EXPECT_NE(strstr(msg, c.why), nullptr) << c.name << ": " << msg;
    EXPECT_NE(strstr(msg, path.c_str()), nullptr) << c.name << ": " << msg;
    EXPECT_EQ(nnue_net, before) << c.name;
    EXPECT_EQ(nnue_epoch, epoch) << c.name;
  }
  // Trailing data is counted in the file, also past the part that is read.
  for (size_t extra : {(size_t)3, (size_t)(4 << 20)}) {
    auto v = good;
    // The added bytes are zeros. The sizes are 3 bytes and 4 MiB, and the message must give the
    // exact count for both.
    v.resize(good.size() + extra);
    const std::string path = write_temp("long", v);
    EXPECT_FALSE(nnue_load(path.c_str(), msg, sizeof(msg)));
    const std::string want = "trailing data: " + std::to_string(extra) + " bytes after the " +
                             std::to_string(good.size()) + " the layers need";
    EXPECT_NE(strstr(msg, want.c_str()), nullptr) << msg;
  }
  EXPECT_FALSE(nnue_load("/no/such/dir/net.nnue", msg, sizeof(msg)));
  EXPECT_NE(strstr(msg, "cannot open the file"), nullptr) << msg;
  EXPECT_EQ(nnue_net, before);

  // The good image loads, and the built-in network comes back.
  const int16_t builtin_weight = nnue_net->ft_weight[5];
  ASSERT_TRUE(nnue_load(write_temp("good", good).c_str(), msg, sizeof(msg))) << msg;
  EXPECT_NE(strstr(msg, "test net"), nullptr) << msg;
  EXPECT_NE(nnue_epoch, epoch);
  EXPECT_EQ(memcmp(nnue_net->ft_weight, net.ft_weight, sizeof(net.ft_weight)), 0);
  EXPECT_EQ(memcmp(nnue_net->out_weight, net.out_weight, sizeof(net.out_weight)), 0);
  EXPECT_EQ(memcmp(nnue_net->out_bias, net.out_bias, sizeof(net.out_bias)), 0);
  ASSERT_TRUE(nnue_load("<embedded>", msg, sizeof(msg))) << msg;
  EXPECT_EQ(nnue_net->ft_weight[5], builtin_weight);
}

TEST(NnueOutput, VectorPathEqualsPortable) {
#if !NNUE_AVX2_PATH
  GTEST_SKIP() << "no AVX2 path on this processor family";
#else
  // The build may contain the AVX2 code while the processor cannot run it, so support is also
  // checked at run time, before the first call.
  if (!nnue_avx2_usable()) GTEST_SKIP() << "the processor lacks AVX2";
  const NnueNet *net = random_net();
  NnueAccumulator acc;
  // The first 1000 rounds draw sums from -300 to 600. The rest use the whole int16 range with both
  // extremes, where vector and scalar arithmetic are most likely to part.
  for (int round = 0; round < 2000; round++) {
    for (auto &half : acc.values)
      for (int16_t &x : half)
        x = (int16_t)rand_in(round < 1000 ? -300 : -32768, round < 1000 ? 600 : 32767);
    for (Color us : {WHITE, BLACK})
      for (int b = 0; b < NNUE_BUCKETS; b++)
        ASSERT_EQ(nnue_output_avx2(net, &acc, us, b), nnue_output_portable(net, &acc, us, b))
            << round;
  }
#endif
}

namespace {
enum { STACK = 400 };
// ed keeps raw pointers into these vectors, so a copy of a WalkPos would still point into the
// original's memory. Build each one in place.
struct WalkPos {
  std::vector<State> states = std::vector<State>(STACK);
  std::vector<NnueAccumulator> accs = std::vector<NnueAccumulator>(STACK);
  std::vector<ExtMove> buffer = std::vector<ExtMove>(1000);
  std::vector<NnueRefreshCache> cache = std::vector<NnueRefreshCache>(1);
  Pos pos;
  EvalData ed = {nullptr, nullptr, nullptr, nullptr, nullptr};
  explicit WalkPos(const char *fen) {
    memset((void *)accs.data(), 0, STACK * sizeof(NnueAccumulator));
    nnue_cache_clear(cache.data());
    pos_setup(&pos, states.data(), STACK, 1, buffer.data(), fen, 0);
    ed.accumulators = accs.data();
    ed.state_stack = states.data();
    ed.refresh_cache = cache.data();
  }
};
bool same(const NnueAccumulator &a, const NnueAccumulator &b) {
  // Only the first-layer values count. Any other field of an accumulator may differ between an
  // updated and a refreshed one.
  return !memcmp(a.values, b.values, sizeof(a.values));
}
}  // namespace

// Random walks forward and back, with null moves, from positions rich in
// castling, en passant and promotions, and the network replaced halfway
// through some: the kept first layer (updated, or refreshed through the
// thread's cache when a king changes bucket) always equals one computed
// from scratch.
TEST(NnueAccumulator, IncrementalEqualsRefreshAfterRandomWalks) {
  const NnueNet *nets[2] = {random_net(0), random_net(1)};
  UseNet use(nets[0]);
  const char *fens[] = {
      "r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/1PPBBPPP/R3K2R w KQkq - 0 1",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
      "r3k2r/1P4P1/8/2pP4/8/8/1p4p1/R3K2R w KQkq c6 0 1",
      "k7/4PPPP/8/8/8/8/4pppp/K7 w - - 0 1",
  };
  int castles = 0, en_passants = 0, promotions = 0, nulls = 0, undos = 0;
  for (const char *fen : fens) {
    for (int walk = 0; walk < 40; walk++) {
      WalkPos w(fen);
      Pos *pos = &w.pos;
      std::vector<Move> played;  // NULL_MOVE for a null move
      for (int step = 0; step < 120; step++) {
        if (step == 60 && walk % 3 == 0) {
          // The comparison is the index: 1 when nets[0] is in use, otherwise 0, so this switches
          // to the other network. Positions further down the stack may hold values from the old
          // one, and later undos can return to them.
          nnue_net = nets[nnue_net == nets[0]];
          nnue_epoch++;
        }
        ExtMove list[MAX_MOVES];
        ExtMove *end = generate_legal(pos, list);
        const int r = rand_in(0, 99);
        // Takes back a move for 15 draws in 100, and whenever there is no legal move. The limit of
        // 300 keeps the walk inside STACK, though 120 steps cannot reach it. With nothing played,
        // a low draw goes on to the branches below.
        if ((r < 15 || end == list || played.size() > 300) && !played.empty()) {
          const Move m = played.back();
          played.pop_back();
          if (m == NULL_MOVE)
            undo_null_move(pos);
          else
            undo_move(pos, m);
          undos++;
        } else if (r < 25 && !checkers(pos)) {
          // A null move is not legal while in check, hence the test before it. The NULL_MOVE entry
          // tells the undo branch which function to call.
          do_null_move(pos);
          played.push_back(NULL_MOVE);
          nulls++;
        } else if (end != list) {
          // Special moves first where there are any.
          std::vector<Move> special;
          for (ExtMove *e = list; e < end; e++)
            if (type_of_m(e->move) != NORMAL) special.push_back(e->move);
          // Outside check, r is at least 25 here, so draws 25 to 69 take a special move if there
          // is one and 70 to 99 take any legal move.
          const Move m = !special.empty() && r < 70 ? special[rand_in(0, (int)special.size() - 1)]
                                                    : list[rand_in(0, (int)(end - list) - 1)].move;
          castles += type_of_m(m) == CASTLING;
          en_passants += type_of_m(m) == ENPASSANT;
          promotions += type_of_m(m) == PROMOTION;
          // gives_check reads the position before the move. It is an argument, so it is evaluated
          // before do_move changes the board.
          do_move(pos, m, gives_check(pos, pos->state, m));
          played.push_back(m);
        } else
          break;
        // Not every node is evaluated: the chain of updates spans gaps.
        if (rand_in(0, 2) == 0) continue;
        NnueAccumulator fresh;
        // The reference is built from the board alone, without the walk's accumulator stack or
        // refresh cache, so an error kept in those cannot reach both sides of the comparison.
        nnue_refresh(nnue_net, pos, &fresh);
        ASSERT_TRUE(same(*nnue_accumulator(pos, &w.ed), fresh))
            << fen << " walk " << walk << " step " << step;
      }
    }
  }
  // These counts run over all 160 walks. They guard the test itself: if the walks stopped
  // producing such moves, the comparisons above would pass without covering them.
  EXPECT_GT(castles, 20);
  EXPECT_GT(en_passants, 20);
  EXPECT_GT(promotions, 20);
  EXPECT_GT(nulls, 20);
  EXPECT_GT(undos, 20);
}

namespace {
// The same position with colours exchanged and the board mirrored.
std::string flip_fen(const char *fen) {
  char board[100], side[4], castle[8], ep[4];
  int half = 0, full = 1;
  // Each width is one less than its buffer, leaving room for the terminator. A FEN without the two
  // counters keeps the defaults 0 and 1.
  sscanf(fen, "%99s %3s %7s %3s %d %d", board, side, castle, ep, &half, &full);
  std::vector<std::string> ranks;
  std::string cur;
  for (const char *p = board; *p; p++) {
    if (*p == '/') {
      ranks.push_back(cur);
      cur.clear();
    } else
      cur += isalpha(*p) ? (char)(isupper(*p) ? tolower(*p) : toupper(*p)) : *p;
  }
  // No slash follows the last rank, so it is added after the loop.
  ranks.push_back(cur);
  std::string out;
  // Ranks come out in reverse order while the files within each stay as they were, so a white pawn
  // on e2 becomes a black pawn on e7.
  for (int i = (int)ranks.size() - 1; i >= 0; i--) out += ranks[i] + (i ? "/" : "");
  std::string c;
  for (const char *p = castle; *p; p++)
    c += *p == '-' ? '-' : (char)(isupper(*p) ? tolower(*p) : toupper(*p));
  std::string e = ep;
  // Only the rank changes, 3 to 6 or 6 to 3: e3 becomes e6.
  if (e != "-") e[1] = e[1] == '3' ? '6' : '3';
  return out + (side[0] == 'w' ? " b " : " w ") + c + " " + e + " " + std::to_string(half) + " " +
         std::to_string(full);
}
}  // namespace

TEST(NnueOutput, ColourFlippedPositionScoresTheSameForItsSideToMove) {
  UseNet use(random_net());
  for (const char *fen : Defaults) {
    const std::string flipped = flip_fen(fen);
    // Each position has its own stack and cache, so neither evaluation can reuse values from the
    // other.
    WalkPos a(fen), b(flipped.c_str());
    // The scores are equal, not negated, because both are seen from the side to move, which is
    // flipped too.
    EXPECT_EQ(nnue_evaluate(&a.pos, &a.ed), nnue_evaluate(&b.pos, &b.ed))
        << fen << " / " << flipped;
  }
}
