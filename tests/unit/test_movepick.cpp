#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/legality.h"
#include "moves/movegen.h"
#include "moves/movepick.h"
#include "uci/uci.h"

namespace {
struct PickEnv : ::testing::Environment {
  void SetUp() override { engine_startup(); }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new PickEnv);

// A searching thread's position: records, move buffer and statistics tables.
struct Board {
  State st[16];
  Pos pos;
  std::vector<ExtMove> buffer = std::vector<ExtMove>(MOVE_BUFFER_SIZE);
  PieceToHistory pth = {};
  CounterMoveTable cmt = {};
  FromToHistory fth = {};
  std::unique_ptr<CounterMoveHistory[]> cmh{new CounterMoveHistory[1]()};

  Histories hist = {&pth, &cmt, &fth, cmh.get()};

  explicit Board(const char *fen) { pos_setup(&pos, st, 16, 8, buffer.data(), fen, 0); }
  State *ss() { return pos.state; }

  Move move(const char *text) {
    char buf[8];
    ExtMove list[MAX_MOVES];
    ExtMove *end =
        checkers(&pos) ? generate_evasions(&pos, list) : generate_non_evasions(&pos, list);
    for (ExtMove *m = list; m < end; m++)
      if (text == std::string(uci_move(buf, m->move, pos.chess960))) return m->move;
    ADD_FAILURE() << "no move " << text;
    return 0;
  }

  // Every move the picker hands out, in order, as UCI text.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    char buf[8];
    for (Move m; (m = next_move(&pos, &hist)) && out.size() < 300;)
      out.push_back(uci_move(buf, m, pos.chess960));
    return out;
  }
};

std::vector<std::string> texts(const Pos *pos, const ExtMove *begin, const ExtMove *end) {
  std::vector<std::string> out;
  char buf[8];
  for (const ExtMove *m = begin; m < end; m++) out.push_back(uci_move(buf, m->move, pos->chess960));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Main search: TT move, good captures, killers, counter move, quiets, losing captures.
const char *const MainFen = "4k3/8/2p5/3r4/4P3/n7/8/1N1QK2R w K - 0 1";

TEST(Picker, MainStageOrder) {
  for (int depth : {1, 3, 8}) {
    Board b(MainFen);
    b.st[7].current_move = make_move(SQ_E7, SQ_E8);  // the king came to e8
    b.cmt[B_KING][SQ_E8] = b.move("e1g1");
    b.ss()->killers[0] = b.move("h1h5");
    b.ss()->killers[1] = b.move("d1d5");  // a capture now: not served as a killer
    b.pth[W_QUEEN][SQ_D3] = 500;
    picker_init_main(&b.pos, &b.hist, b.move("b1c3"), depth);
    const std::vector<std::string> got = b.drain();

    // The other quiets all score 0: generation order, except that below depth 3
    // the partition swaps the first of them with d1d3, the only positive one.
    ExtMove list[MAX_MOVES];
    std::vector<std::string> gen = texts(&b.pos, list, generate_quiets(&b.pos, list));
    if (depth < 3) std::iter_swap(gen.begin(), std::find(gen.begin(), gen.end(), "d1d3"));
    std::vector<std::string> rest;
    for (const std::string &m : gen)
      if (m != "b1c3" && m != "h1h5" && m != "e1g1" && m != "d1d3") rest.push_back(m);

    // exd5 and Qxd5 score alike; the earlier one comes first and Qxd5 loses material.
    const std::vector<std::string> want =
        std::vector<std::string>{"b1c3", "e4d5", "b1a3", "h1h5", "e1g1", "d1d3"} + rest +
        std::vector<std::string>{"d1d5"};
    EXPECT_EQ(got, want) << "depth " << depth;
  }
}

TEST(Picker, TtMoveNotPseudoLegalIsSkipped) {
  Board b(MainFen);
  picker_init_main(&b.pos, &b.hist, make_move(SQ_A2, SQ_A4), 5);  // no pawn on a2
  EXPECT_EQ(b.ss()->stage, STAGE_CAPTURES_INIT);
  EXPECT_EQ(b.ss()->tt_move, 0u);
  const std::vector<std::string> got = b.drain();
  EXPECT_EQ(got.front(), "e4d5");
  EXPECT_EQ(std::count(got.begin(), got.end(), "a2a4"), 0);
  // Every pseudo-legal move exactly once.
  ExtMove list[MAX_MOVES];
  std::vector<std::string> all = texts(&b.pos, list, generate_non_evasions(&b.pos, list));
  std::vector<std::string> sorted_got = got;
  std::sort(all.begin(), all.end());
  std::sort(sorted_got.begin(), sorted_got.end());
  EXPECT_EQ(sorted_got, all);
}

// Rook h1 and king a1 have 16 quiet moves; a few carry history.
TEST(Picker, QuietSortPartitionsBelowDepthThree) {
  const struct {
    int depth;
    std::vector<std::string> want;
  } cases[] = {
      // Positive ones sorted; the rest in the order the partition left them.
      {2,
       {"h1h4", "a1b2", "h1d1", "h1e1", "h1f1", "h1g1", "h1h2", "h1h3", "h1c1", "h1h5", "h1h6",
        "h1h7", "h1h8", "a1b1", "a1a2", "h1b1"}},
      // Everything sorted; equal values keep generation order.
      {3,
       {"h1h4", "a1b2", "h1d1", "h1b1", "h1e1", "h1f1", "h1g1", "h1h2", "h1h3", "h1h5", "h1h6",
        "h1h7", "h1h8", "a1b1", "a1a2", "h1c1"}},
  };
  for (const auto &c : cases) {
    Board b("k7/8/8/8/8/8/8/K6R w - - 0 1");
    b.pth[W_ROOK][SQ_D1] = 100;
    b.pth[W_ROOK][SQ_H4] = 300;
    b.pth[W_KING][SQ_B2] = 200;
    b.pth[W_ROOK][SQ_C1] = -50;
    picker_init_main(&b.pos, &b.hist, 0, c.depth);
    EXPECT_EQ(b.drain(), c.want) << "depth " << c.depth;
  }
}

TEST(Picker, QuietScoreSumsAllStatistics) {
  Board b("k7/8/8/8/8/8/8/K6R w - - 0 1");
  for (int back : {1, 2, 3, 4}) b.st[8 - back].cmh_slice = cmh_slice_of(&b.hist, W_PAWN, back);
  b.cmh[0][W_PAWN][1][W_ROOK][SQ_H4] = 1;
  b.cmh[0][W_PAWN][2][W_ROOK][SQ_H4] = 10;
  b.cmh[0][W_PAWN][3][W_ROOK][SQ_H4] = 1000;  // three plies back: not used
  b.cmh[0][W_PAWN][4][W_ROOK][SQ_H4] = 100;
  b.pth[W_ROOK][SQ_H4] = 1000;
  b.fth[WHITE][from_to(make_move(SQ_H1, SQ_H4))] = 10000;
  const Move m = make_move(SQ_H1, SQ_H4);
  EXPECT_EQ(quiet_history(&b.hist, b.ss(), W_ROOK, m), 11111);
  b.st[6].cmh_slice = nullptr;  // a missing slice counts zero
  EXPECT_EQ(quiet_history(&b.hist, b.ss(), W_ROOK, m), 11101);
}

TEST(Picker, EvasionsCapturesFirstByVictimThenAttacker) {
  Board b("4k3/8/8/8/8/5n2/6P1/3QK2R w - - 0 1");
  b.pth[W_KING][SQ_F2] = 50;
  picker_init_main(&b.pos, &b.hist, b.move("e1f1"), 5);
  EXPECT_EQ(b.ss()->stage, STAGE_EVASION_TT);
  const std::vector<std::string> got = b.drain();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (std::vector<std::string>{"e1f1", "g2f3", "d1f3", "e1f2"}));
  ExtMove list[MAX_MOVES];
  EXPECT_EQ(got.size(), (size_t)(generate_evasions(&b.pos, list) - list));
  EXPECT_EQ(std::count(got.begin(), got.end(), "e1f1"), 1);
}

// The checking pawn taken en passant counts as a pawn victim: ahead of the
// knight and king taking it.
TEST(Picker, EvasionEnPassantVictimIsThePawn) {
  Board b("7k/8/8/3pP3/4K3/2N5/8/8 w - d6 0 1");
  picker_init_main(&b.pos, &b.hist, 0, 5);
  const std::vector<std::string> got = b.drain();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
            (std::vector<std::string>{"e5d6", "c3d5", "e4d5"}));
}

// Captures on f5 and d5 (twice), one quiet check (h1h8).
const char *const QsFen = "4k3/8/8/3p1r2/4P3/2N5/8/4K2R w - - 0 1";

TEST(Picker, QuiescenceStages) {
  const struct {
    int depth;
    const char *tt;
    std::vector<std::string> want;
  } cases[] = {
      {0, nullptr, {"e4f5", "e4d5", "c3d5", "h1h8"}},
      {0, "h1h8", {"h1h8", "e4f5", "e4d5", "c3d5"}},
      {0, "c3d5", {"c3d5", "e4f5", "e4d5", "h1h8"}},
      {-1, nullptr, {"e4f5", "e4d5", "c3d5"}},
      {-4, "e4d5", {"e4d5", "e4f5", "c3d5"}},
      // Recaptures on d5 only, and the TT move is not tried.
      {-5, "e4f5", {"e4d5", "c3d5"}},
      {-9, "h1h8", {"e4d5", "c3d5"}},
  };
  for (const auto &c : cases) {
    Board b(QsFen);
    b.st[7].current_move = make_move(SQ_D6, SQ_D5);
    picker_init_qs(&b.pos, c.tt ? b.move(c.tt) : 0, c.depth);
    EXPECT_EQ(b.drain(), c.want) << "depth " << c.depth << " tt " << (c.tt ? c.tt : "-");
  }
}

TEST(Picker, ProbcutServesOnlyCapturesReachingThreshold) {
  const struct {
    const char *tt;
    int threshold;
    int stage;
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, 400, STAGE_PROBCUT_INIT, {"e4f5"}},
      {"e4f5", 400, STAGE_PROBCUT_TT, {"e4f5"}},
      {"c3d5", 400, STAGE_PROBCUT_INIT, {"e4f5"}},  // capture below the threshold
      {"h1h8", 400, STAGE_PROBCUT_INIT, {"e4f5"}},  // quiet
      {nullptr, 1300, STAGE_PROBCUT_INIT, {}},
      {nullptr, -2000, STAGE_PROBCUT_INIT, {"e4f5", "e4d5", "c3d5"}},
  };
  for (const auto &c : cases) {
    Board b(QsFen);
    picker_init_probcut(&b.pos, c.tt ? b.move(c.tt) : 0, c.threshold);
    EXPECT_EQ(b.ss()->stage, c.stage);
    EXPECT_EQ(b.drain(), c.want) << (c.tt ? c.tt : "-") << " " << c.threshold;
  }
}

TEST(Picker, ChildrenStartAfterTheParentsMoves) {
  Board b(QsFen);
  picker_init_main(&b.pos, &b.hist, b.move("h1h8"), 5);
  EXPECT_EQ(next_move(&b.pos, &b.hist), b.move("h1h8"));
  EXPECT_EQ(b.ss()->end_moves, b.buffer.data());  // nothing generated yet
  EXPECT_EQ(next_move(&b.pos, &b.hist), b.move("e4f5"));
  EXPECT_EQ(b.ss()->end_moves, b.buffer.data() + 3);
  EXPECT_GE(b.ss()->end_bad_captures, b.buffer.data());
  EXPECT_LE(b.ss()->end_bad_captures, b.ss()->cur_move);
}

TEST(History, UpdateRules) {
  Board b(QsFen);
  State *ss = b.ss();
  ss[-1].cmh_slice = cmh_slice_of(&b.hist, B_PAWN, SQ_D5);
  ss[-1].current_move = make_move(SQ_D6, SQ_D5);
  ss[-2].cmh_slice = cmh_slice_of(&b.hist, W_KNIGHT, SQ_C3);
  ss[-4].cmh_slice = cmh_slice_of(&b.hist, W_KING, SQ_E1);
  const Move best = b.move("h1h4"), other = b.move("e1d2");
  ss->killers[0] = other;

  update_stats(&b.pos, &b.hist, ss, best, &other, 1, 10);
  EXPECT_EQ(ss->killers[0], best);
  EXPECT_EQ(ss->killers[1], other);
  EXPECT_EQ(b.cmt[B_PAWN][SQ_D5], best);
  EXPECT_EQ(b.pth[W_ROOK][SQ_H4], 320);
  EXPECT_EQ(b.fth[WHITE][from_to(best)], 320);
  EXPECT_EQ(b.pth[W_KING][SQ_D2], -320);
  for (State *prev : {ss - 1, ss - 2, ss - 4}) {
    EXPECT_EQ((*prev->cmh_slice)[W_ROOK][SQ_H4], 320);
    EXPECT_EQ((*prev->cmh_slice)[W_KING][SQ_D2], -320);
  }

  // Again: each cell moves by bonus/D of its value (truncated) plus 32 x bonus.
  update_stats(&b.pos, &b.hist, ss, best, &other, 1, 10);
  EXPECT_EQ(ss->killers[0], best);
  EXPECT_EQ(ss->killers[1], other);  // the same best move does not shift the killers
  EXPECT_EQ(b.pth[W_ROOK][SQ_H4], 320 - 3200 / 324 + 320);
  EXPECT_EQ(b.pth[W_KING][SQ_D2], -320 + 3200 / 324 - 320);
  EXPECT_EQ((*ss[-1].cmh_slice)[W_ROOK][SQ_H4], 320 - 3200 / 936 + 320);

  // The largest bonus that still counts, then the first that does not.
  const int before = b.pth[W_ROOK][SQ_H4];
  update_stats(&b.pos, &b.hist, ss, best, nullptr, 0, 17 * 17 + 2 * 17 - 2);
  EXPECT_NE(b.pth[W_ROOK][SQ_H4], before);
  std::vector<int32_t> snapshot(&b.pth[0][0], &b.pth[0][0] + 16 * 64);
  const int32_t cmh_cell = (*ss[-2].cmh_slice)[W_ROOK][SQ_H4];
  const int32_t ft_cell = b.fth[WHITE][from_to(best)];
  for (int bonus : {324, -324, 1000}) {
    update_stats(&b.pos, &b.hist, ss, best, &other, 1, bonus);
    update_cm_stats(ss, W_ROOK, SQ_H4, bonus);
  }
  EXPECT_EQ(std::vector<int32_t>(&b.pth[0][0], &b.pth[0][0] + 16 * 64), snapshot);
  EXPECT_EQ((*ss[-2].cmh_slice)[W_ROOK][SQ_H4], cmh_cell);
  EXPECT_EQ(b.fth[WHITE][from_to(best)], ft_cell);

  // Without a slice one ply back there is no counter move to record.
  b.cmt[B_PAWN][SQ_D5] = 0;
  ss[-1].cmh_slice = nullptr;
  update_stats(&b.pos, &b.hist, ss, other, nullptr, 0, 5);
  EXPECT_EQ(b.cmt[B_PAWN][SQ_D5], 0u);
  EXPECT_EQ(ss->killers[0], other);
  EXPECT_EQ(ss->killers[1], best);
  // The zero slice (no piece, a1) is never written.
  for (int pc = 0; pc < 16; pc++)
    for (int s = 0; s < 64; s++) EXPECT_EQ(b.cmh[0][0][0][pc][s], 0);

  b.cmt[B_KING][SQ_E8] = best;
  history_clear(&b.hist);
  cmh_clear(b.cmh.get());
  EXPECT_EQ(b.pth[W_ROOK][SQ_H4], 0);
  EXPECT_EQ(b.fth[WHITE][from_to(best)], 0);
  EXPECT_EQ(b.cmt[B_KING][SQ_E8], 0u);
  EXPECT_EQ(b.cmh[0][W_KNIGHT][SQ_C3][W_ROOK][SQ_H4], 0);
}

// The largest bonus, over and over: each cell settles exactly on 32 x its
// divisor, one side or the other, and the sum of five of them is taken whole.
TEST(History, CellsSettleOnTheirBound) {
  Board b(QsFen);
  State *ss = b.ss();
  ss[-1].cmh_slice = cmh_slice_of(&b.hist, B_PAWN, SQ_D5);
  ss[-2].cmh_slice = cmh_slice_of(&b.hist, W_KNIGHT, SQ_C3);
  ss[-4].cmh_slice = cmh_slice_of(&b.hist, W_KING, SQ_E1);
  const Move best = b.move("h1h4"), other = b.move("e1d2");
  const int top = HISTORY_BONUS_LIMIT - 1;
  for (int round = 0; round < 200; round++) update_stats(&b.pos, &b.hist, ss, best, &other, 1, top);
  const int pt_bound = 32 * HISTORY_BONUS_LIMIT, cmh_bound = 32 * CMH_DIVISOR;
  EXPECT_EQ(b.pth[W_ROOK][SQ_H4], pt_bound);
  EXPECT_EQ(b.fth[WHITE][from_to(best)], pt_bound);
  EXPECT_EQ(b.pth[W_KING][SQ_D2], -pt_bound);
  for (State *prev : {ss - 1, ss - 2, ss - 4}) {
    EXPECT_EQ((*prev->cmh_slice)[W_ROOK][SQ_H4], cmh_bound);
    EXPECT_EQ((*prev->cmh_slice)[W_KING][SQ_D2], -cmh_bound);
  }
  EXPECT_EQ(quiet_history(&b.hist, ss, W_ROOK, best), 2 * pt_bound + 3 * cmh_bound);
  EXPECT_EQ(quiet_history(&b.hist, ss, W_KING, other), -2 * pt_bound - 3 * cmh_bound);

  // And back: from one bound the cells cross over to the other.
  for (int round = 0; round < 200; round++) update_stats(&b.pos, &b.hist, ss, other, &best, 1, top);
  EXPECT_EQ(b.pth[W_ROOK][SQ_H4], -pt_bound);
  EXPECT_EQ(b.pth[W_KING][SQ_D2], pt_bound);
  EXPECT_EQ((*ss[-1].cmh_slice)[W_ROOK][SQ_H4], -cmh_bound);
  EXPECT_EQ((*ss[-4].cmh_slice)[W_KING][SQ_D2], cmh_bound);
}

}  // namespace
