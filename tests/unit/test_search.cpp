// Search tables, root-move sorting and whole searches on the thread pool.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "eval/pawns.h"
#include "moves/movegen.h"
#include "search/search.h"
#include "search/tt.h"
#include "threads/thread.h"
#include "threads/control.h"
#include "search/limits.h"
#include "search/settings.h"
#include "uci/options.h"
#include "uci/uci.h"

// The tables' shape, not their figures: bench pins the figures.
TEST(SearchTables, ReductionsGrowWithDepthAndMoveCountAndSpareThePv) {
  engine_startup();
  for (int pv = 0; pv <= 1; pv++)
    for (int imp = 0; imp <= 1; imp++)
      for (int d = 0; d < 64; d++)
        for (int m = 0; m < 64; m++) {
          const int r = Reductions[pv][imp][d][m];
          SCOPED_TRACE(testing::Message()
                       << "pv " << pv << " improving " << imp << " depth " << d << " move " << m);
          // The first move and depth 0 are never reduced; no reduction
          // goes past the depth itself.
          if (d == 0 || m <= 1) {
            EXPECT_EQ(r, 0);
          }
          EXPECT_GE(r, 0);
          EXPECT_LE(r, d);
          if (d > 0) {
            EXPECT_GE(r, Reductions[pv][imp][d - 1][m]);
          }
          if (m > 0) {
            EXPECT_GE(r, Reductions[pv][imp][d][m - 1]);
          }
          // PV nodes are reduced less, improving non-PV nodes less than others.
          if (pv) {
            EXPECT_LE(r, Reductions[0][imp][d][m]);
          }
          if (!pv && imp) {
            EXPECT_LE(r, Reductions[0][0][d][m]);
          }
        }
  // Late moves at depth are reduced at all, and PV nodes still somewhat.
  EXPECT_GT(Reductions[1][1][63][63], 0);
  EXPECT_GT(Reductions[0][0][63][63], Reductions[1][1][63][63]);
}

TEST(SearchTables, MoveCountPruningAllowsMoreMovesDeeperAndWhenImproving) {
  engine_startup();
  for (int d = 0; d < MOVE_COUNT_PRUNING_DEPTH; d++) {
    // At least the first two moves of any node are searched.
    EXPECT_GE(FutilityMoveCounts[0][d], 2) << d;
    EXPECT_GT(FutilityMoveCounts[1][d], FutilityMoveCounts[0][d]) << d;
    if (d > 0) {
      for (int imp = 0; imp <= 1; imp++) {
        EXPECT_GT(FutilityMoveCounts[imp][d], FutilityMoveCounts[imp][d - 1]) << imp << " " << d;
      }
    }
  }
}

TEST(RootMoves, StableSortKeepsTiesInOrder) {
  static RootMove rm[6];
  const int scores[6] = {5, 7, 5, -32001, 7, 9};
  for (int i = 0; i < 6; i++) {
    rm[i] = RootMove();
    rm[i].score = scores[i];
    rm[i].pv[0] = (Move)(100 + i);
    rm[i].pv_size = 1;
  }
  stable_sort(rm, 6);
  const Move order[6] = {105, 101, 104, 100, 102, 103};
  for (int i = 0; i < 6; i++) EXPECT_EQ(rm[i].pv[0], order[i]) << i;
  // An empty or one-move range leaves everything where it is.
  rm[2].score = 100;
  stable_sort(rm + 1, 0);
  stable_sort(rm + 2, 1);
  for (int i = 0; i < 6; i++) EXPECT_EQ(rm[i].pv[0], order[i]) << i;
}

// One search of fen under the given depth (searchmoves by UCI text) on the pool.
struct PoolSearch : ::testing::Test {
  State st[110];
  ExtMove buffer[1000];
  Pos pos;
  SearchJob job = search_job_defaults();

  static void SetUpTestSuite() {
    engine_startup();
    static bool options = false;
    if (!options) engine_options_init();
    options = true;
  }

  void SetUp() override {
    request_hash(16);
    request_threads(1);
    process_delayed_settings();
    search_clear();
  }

  uint64_t run(const char *fen, int depth, const char *const *searchmoves = nullptr,
               int64_t nodes = 0) {
    pos_setup(&pos, st, sizeof(st) / sizeof(State), 100, buffer, fen, 0);
    job.limits = LimitsType{};
    job.limits.depth = depth;
    job.limits.nodes = nodes;
    job.limits.start_time = now_ms();
    for (; searchmoves && *searchmoves; searchmoves++) {
      char text[8];
      snprintf(text, sizeof(text), "%s", *searchmoves);
      job.limits.searchmoves[job.limits.searchmoves_count++] = uci_to_move(&pos, text);
    }
    return bench_search(&pos, &job);
  }

  const RootMoves &root(void) const { return *main_thread()->root_moves; }
};

TEST_F(PoolSearch, FindsMateInTwoWithMateScore) {
  run("r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 0", 6);
  char buf[UCI_MOVE_BUF];
  EXPECT_STREQ(uci_move(buf, root().move[0].pv[0], 0), "d5f6");
  EXPECT_EQ(root().move[0].score, mate_in(4));  // mate on ply 4 counting the root as 1
  EXPECT_GE(root().move[0].pv_size, 3);
  EXPECT_EQ(main_thread()->completed_depth, 6);
}

TEST_F(PoolSearch, MatedSideScoresMatedIn) {
  run("r2qkb1r/pp2nppp/3p1N2/2p1N1B1/2BnP3/3P4/PPP2PPP/R2bK2R b KQkq - 2 1", 5);
  EXPECT_EQ(root().move[0].score, mated_in(3));
}

TEST_F(PoolSearch, RootWithoutMovesHasTheNullMove) {
  run("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 5);  // checkmated
  ASSERT_EQ(root().size, 1);
  EXPECT_EQ(root().move[0].pv[0], 0u);
  EXPECT_EQ(root().move[0].pv_size, 1);
  run("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 5);  // stalemate
  EXPECT_EQ(root().move[0].pv[0], 0u);
}

TEST_F(PoolSearch, SearchmovesRestrictTheRoot) {
  const char *const moves[] = {"h2h3", "a2a4", "e2e5", nullptr};  // e2e5 is no legal move
  run(StartFEN, 5, moves);
  ASSERT_EQ(root().size, 2);
  char buf[UCI_MOVE_BUF];
  const std::string best = uci_move(buf, root().move[0].pv[0], 0);
  EXPECT_TRUE(best == "h2h3" || best == "a2a4") << best;
}

TEST_F(PoolSearch, SingleThreadNodeCountIsRepeatable) {
  const char *fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10";
  const uint64_t first = run(fen, 7);
  search_clear();
  EXPECT_EQ(run(fen, 7), first);
  EXPECT_GT(first, 0u);
}

TEST_F(PoolSearch, DrawValueFollowsContempt) {
  job.settings.contempt = 10;
  run(StartFEN, 1);
  EXPECT_EQ(Threads.job.draw_value[WHITE], -24);
  EXPECT_EQ(Threads.job.draw_value[BLACK], 24);
  job.settings.contempt = 0;
  run(StartFEN, 1);
  EXPECT_EQ(Threads.job.draw_value[WHITE], 0);
}

TEST_F(PoolSearch, HelpersSearchAndReport) {
  request_threads(4);
  process_delayed_settings();
  ASSERT_EQ(Threads.num_threads, 4);
  // A busy machine may run a short search to its end before a helper gets
  // a processor: some search of a few must have had them.
  uint64_t helpers = 0;
  for (int tries = 0; tries < 20 && !helpers; tries++) {
    search_clear();
    run(StartFEN, 8);
    EXPECT_EQ(main_thread()->completed_depth, 8);
    for (int i = 1; i < Threads.num_threads; i++) helpers += thread_nodes(Threads.pos[i]);
  }
  EXPECT_GT(helpers, 0u);
  request_threads(1);
  process_delayed_settings();
  EXPECT_EQ(Threads.num_threads, 1);
}

TEST_F(PoolSearch, NodeLimitStopsTheSearch) {
  pos_setup(&pos, st, sizeof(st) / sizeof(State), 100, buffer, StartFEN, 0);
  job.limits = LimitsType{};
  job.limits.nodes = 20000;
  job.limits.start_time = now_ms();
  const uint64_t n = bench_search(&pos, &job);
  EXPECT_GE(n, 20000u);
  EXPECT_LT(n, 40000u);  // polled every N / 1024 nodes
}

TEST_F(PoolSearch, StopAtOnceStillFinishesDepthOne) {
  // A one-node limit raises the stop at the first poll: the answer must still
  // be the best move of depth 1, with a score, in every requested line.
  const struct {
    const char *fen;
    int multi_pv;
    const char *best;
  } cases[] = {
      {"4k3/8/8/8/3q4/8/8/3QK3 w - - 0 1", 1, "d1d4"},  // the queen hangs
      {"4k3/8/8/8/3q4/8/8/3QK3 w - - 0 1", 3, "d1d4"},
      {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", 1, "h5f7"},  // mate
  };
  for (const auto &c : cases) {
    job.settings.multi_pv = c.multi_pv;
    search_clear();
    run(c.fen, 0, nullptr, 1);
    char buf[UCI_MOVE_BUF];
    EXPECT_STREQ(uci_move(buf, root().move[0].pv[0], 0), c.best) << c.fen;
    EXPECT_GE(main_thread()->completed_depth, 1) << c.fen;
    for (int i = 0; i < c.multi_pv; i++)
      EXPECT_GT(root().move[i].score, -INFINITE_VALUE) << c.fen << " " << i;
  }
  job.settings.multi_pv = 1;
}

// Every thread zeroes its share; with three threads the shares are uneven.
TEST_F(PoolSearch, ClearingZeroesEveryShareOfTheTable) {
  request_threads(3);
  process_delayed_settings();
  ASSERT_EQ(Threads.num_threads, 3);
  const size_t bytes = (TT.mask + 1) * sizeof(TtCluster);
  memset((void *)TT.table, 0xff, bytes);
  search_clear();
  const unsigned char *p = (const unsigned char *)TT.table;
  size_t nonzero = 0;
  for (size_t i = 0; i < bytes; i++) nonzero += p[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  request_threads(1);
  process_delayed_settings();
}

// Every thread's move-ordering statistics are cleared with the table, and
// a thread the pool takes back gives its own counter-move history up: a
// thread created in its place starts from zero (in the per-thread design;
// otherwise it shares the one table of its node).
TEST_F(PoolSearch, HistoriesAreClearedAndFollowTheirThreads) {
  request_threads(4);
  process_delayed_settings();
  ASSERT_EQ(Threads.num_threads, 4);
  auto cell = [](int i) -> int16_t & {
    return (*Threads.pos[i]->hist.counter_move_history)[1][2][3][4];
  };
  for (int i = 0; i < 4; i++) {
    cell(i) = 77;
    (*Threads.pos[i]->hist.piece_to_history)[1][2] = 55;
  }
  search_clear();
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(cell(i), 0) << i;
    EXPECT_EQ((*Threads.pos[i]->hist.piece_to_history)[1][2], 0) << i;
  }
#ifdef OSKEL_SHARED_HISTORY
  const bool own = false;
#else
  const bool own = true;
#endif
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(
        Threads.pos[i]->hist.counter_move_history == Threads.pos[0]->hist.counter_move_history,
        !own)
        << i;
  for (int i = 0; i < 4; i++) cell(i) = 66;
  request_threads(2);
  process_delayed_settings();
  cell(0) = 33;
  cell(1) = 44;
  request_threads(4);
  process_delayed_settings();
  ASSERT_EQ(Threads.num_threads, 4);
  EXPECT_EQ(cell(0), own ? 33 : 44);
  EXPECT_EQ(cell(1), 44);
  EXPECT_EQ(cell(2), own ? 0 : 44);
  EXPECT_EQ(cell(3), own ? 0 : 44);
  request_threads(1);
  process_delayed_settings();
}

#ifdef __linux__
// Pages of [p, p + size) that are not in memory.
static size_t pages_missing(const void *p, size_t size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t first = (uintptr_t)p / page * page, end = (uintptr_t)p + size;
  std::vector<unsigned char> in_core((end - first + page - 1) / page);
  if (mincore((void *)first, end - first, in_core.data()) != 0) return in_core.size();
  size_t missing = 0;
  for (unsigned char c : in_core) missing += !(c & 1);
  return missing;
}

// A new table and new threads' tables are in memory once the settings are
// applied (before readyok): the first search must not pay for page faults.
TEST_F(PoolSearch, NewTablesAreResidentOnceApplied) {
  request_threads(2);
  request_hash(24);
  process_delayed_settings();
  ASSERT_EQ(TT.mask + 1, 16u << 15);  // 16 MB: the size is a power of two
  EXPECT_EQ(pages_missing(TT.mem, TT.mem_size), 0u);
  const SearchThread *helper = Threads.pos[1];
  EXPECT_EQ(pages_missing(helper->eval.pawn_table, PAWN_TABLE_SIZE * sizeof(PawnEntry)), 0u);
  EXPECT_EQ(pages_missing(helper->move_buffer, 10000 * sizeof(ExtMove)), 0u);
  request_threads(1);
  request_hash(16);
  process_delayed_settings();
}
#endif
