#include <iterator>

#include "eval_setup.h"

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"

namespace {

int kpk_bit_count(void) {
  int n = 0;
  for (uint32_t w : KPKBitbase) n += popcount(w);
  return n;
}

TEST(Kpk, FixedPointAndBitCount) {
  eval_tables_once();
  EXPECT_EQ(kpk_build(), 15);
  EXPECT_EQ(kpk_bit_count(), 111282);
}

TEST(Kpk, Positions) {
  eval_tables_once();
  EXPECT_TRUE(bitbases_probe(SQ_D6, SQ_D5, SQ_D8, WHITE));
  EXPECT_TRUE(bitbases_probe(SQ_D6, SQ_D5, SQ_D8, BLACK));
  EXPECT_FALSE(bitbases_probe(SQ_A6, SQ_A5, SQ_A8, WHITE));  // rook pawn
  EXPECT_FALSE(bitbases_probe(SQ_A1, SQ_D4, SQ_E5, BLACK));  // the king takes the pawn
  EXPECT_FALSE(bitbases_probe(SQ_H8, SQ_A7, SQ_C6, BLACK));  // ... or stops it
  EXPECT_TRUE(bitbases_probe(SQ_H8, SQ_A7, SQ_E6, BLACK));   // too late
  // Pawns off the indexed area read as no win.
  EXPECT_FALSE(bitbases_probe(SQ_D6, SQ_D8, SQ_A1, WHITE));
  EXPECT_FALSE(bitbases_probe(SQ_D6, SQ_E5, SQ_A1, WHITE));
}

TEST(Kpk, InvalidPositionsHaveNoBit) {
  eval_tables_once();
  for (unsigned idx = 0; idx < KPK_INDEX_COUNT; idx++) {
    const Square wk = idx & 63, bk = (idx >> 6) & 63;
    const Square p = make_square((idx >> 13) & 3, RANK_7 - (idx >> 15));
    const bool invalid = distance(wk, bk) <= 1 || wk == p || bk == p ||
                         (!((idx >> 12) & 1) && (attacks_pawn(WHITE, p) & SquareBB[bk]));
    if (invalid) {
      ASSERT_EQ(KPKBitbase[idx >> 5] & (1u << (idx & 31)), 0u) << idx;
    }
  }
}

struct EndgameCase {
  const char *fen;
  int func;  // expected routine index for the strong side
  Color strong;
  Value expected;
};

// Evaluation routines, from the side to move's view.
const EndgameCase EvalCases[] = {
    // Stalemated lone king; the same with the strong side to move.
    {"7k/6R1/6K1/8/8/8/8/8 b - - 0 1", EG_KXK, WHITE, 0},
    {"7k/6R1/6K1/8/8/8/8/8 w - - 0 1", EG_KXK, WHITE, 10000 + 1285 + 100 + 100},
    {"8/8/8/8/8/6k1/6r1/5K2 w - - 0 1", EG_KXK, BLACK, -(10000 + 1285 + 80 + 100)},
    // Nine queens stay below the mate range.
    {"7k/8/8/8/8/8/QQQ5/QQQQQQK1 w - - 0 1", EG_KXK, WHITE, 31743},
    // Bishops on both colours make a known win, on one colour not.
    {"7k/8/8/8/8/8/8/2B1KB2 w - - 0 1", EG_KXK, WHITE, 10000 + 1628 + 100 + 10},
    {"7k/8/8/8/8/4B3/8/2B1K3 w - - 0 1", EG_KXK, WHITE, 1628 + 100 + 10},
    // Two knights and a pawn against a king is no known win: no bonus.
    {"7k/8/8/8/8/8/P7/NN4K1 w - - 0 1", EG_KXK, WHITE, 2 * 753 + 248 + 100 + 10},
    // Dark bishop: a1 corner; light bishop: a8 after the flip.
    {"8/8/8/8/8/2K5/3B4/k3N3 w - - 0 1", EG_KBNK, WHITE, 10000 + 100 + 200},
    {"k3N3/3B4/2K5/8/8/8/8/8 w - - 0 1", EG_KBNK, WHITE, 10000 + 100 + 200},
    {"k3N3/3B4/2K5/8/8/8/8/8 b - - 0 1", EG_KBNK, WHITE, -(10000 + 100 + 200)},
    // KPK: won (pawn rank 5 counts 4) from either side, drawn exactly 0.
    {"3k4/8/3K4/3P4/8/8/8/8 w - - 0 1", EG_KPK, WHITE, 10000 + 248 + 4},
    {"3k4/8/3K4/3P4/8/8/8/8 b - - 0 1", EG_KPK, WHITE, -(10000 + 248 + 4)},
    {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", EG_KPK, WHITE, 10000 + 248 + 4},
    {"8/8/8/8/3p4/3k4/8/3K4 b - - 0 1", EG_KPK, BLACK, 10000 + 248 + 4},
    {"k7/8/K7/P7/8/8/8/8 w - - 0 1", EG_KPK, WHITE, 0},
    // KRKP: king in front of the pawn; cut-off king; the general case.
    {"8/8/8/8/8/2k5/1p6/1K5R w - - 0 1", EG_KRKP, WHITE, 1371 - 1},
    {"7K/8/8/8/8/2k5/2p5/R7 w - - 0 1", EG_KRKP, WHITE, 80 - 8 * 6},
    {"R7/8/8/8/4K3/2k5/2p5/8 w - - 0 1", EG_KRKP, WHITE, 200},
    {"8/2P5/2K5/4k3/8/8/8/r7 b - - 0 1", EG_KRKP, BLACK, 200},
    // KRKB, KRKN, KQKP, KQKR, KNNK.
    {"8/8/8/8/8/2K5/8/kb5R w - - 0 1", EG_KRKB, WHITE, 100},
    {"8/8/8/8/8/2K5/8/kb5R b - - 0 1", EG_KRKB, WHITE, -100},
    {"8/8/8/8/3n4/2K5/7R/k7 w - - 0 1", EG_KRKN, WHITE, 100 + 40},
    {"7Q/8/8/8/4K3/8/2p5/1k6 w - - 0 1", EG_KQKP, WHITE, 80},
    {"7Q/8/8/8/4K3/8/3p4/2k5 w - - 0 1", EG_KQKP, WHITE, 80 + 2400},
    {"8/8/8/8/8/2K5/7Q/k7 w - - 0 1", EG_KXK, WHITE, 2513 + 100 + 100 + 10000},
    {"8/8/8/8/8/2K5/8/kr5Q w - - 0 1", EG_KQKR, WHITE, 2648 - 1371 + 100 + 100},
    {"8/8/8/8/8/2K5/8/k3NN2 w - - 0 1", EG_KNNK, WHITE, 0},
};

TEST(Endgame, EvaluationRoutines) {
  for (const EndgameCase &c : EvalCases) {
    SCOPED_TRACE(c.fen);
    EvalPos p(c.fen);
    const MaterialEntry *e = p.material();
    ASSERT_EQ(e->eval_func, c.func);
    EXPECT_EQ(e->eval_strong_side, c.strong);
    EXPECT_EQ(endgame_funcs[e->eval_func](&p.pos, c.strong), c.expected);
  }
}

// Scaling routines; SCALE_FACTOR_NONE where they keep out.
const EndgameCase ScaleCases[] = {
    // Philidor-like third-rank defence.
    {"4k3/8/r7/4P3/4K3/8/8/7R w - - 0 1", SC_KRPKR, WHITE, 0},
    // Rule 6: the attacking king next to the queening square.
    {"8/2KP4/8/8/7k/8/r7/3R4 w - - 0 1", SC_KRPKR, WHITE, 126},
    {"3r4/R7/8/7K/8/8/2kp4/8 b - - 0 1", SC_KRPKR, BLACK, 126},
    // Two blocked pawns on the 5th with the king in front of both.
    {"7r/4k3/5p2/4PP2/8/8/8/R5K1 w - - 0 1", SC_KRPPKRP, WHITE, 21},
    {"7r/p3k3/8/4PP2/8/8/8/R5K1 w - - 0 1", SC_KRPPKRP, WHITE, SCALE_FACTOR_NONE},
    // KPKP: a rook pawn is probed, a b-pawn on the 5th is not.
    {"k7/8/K7/P7/8/8/7p/8 w - - 0 1", SC_KPKP, WHITE, 0},
    {"8/8/8/KP6/8/8/7p/k7 w - - 0 1", SC_KPKP, WHITE, SCALE_FACTOR_NONE},
    {"7k/8/8/8/P7/1K6/7p/8 w - - 0 1", SC_KPKP, WHITE, SCALE_FACTOR_NONE},
    // Knight and rook pawn on the 7th, defending king in the corner.
    {"1k6/P7/8/8/8/8/8/K1N5 b - - 0 1", SC_KNPK, WHITE, 0},
    {"6k1/7P/8/8/8/8/8/K1N5 b - - 0 1", SC_KNPK, WHITE, 0},
    {"8/P7/8/1k6/8/8/8/K1N5 w - - 0 1", SC_KNPK, WHITE, SCALE_FACTOR_NONE},
    // Wrong rook-pawn bishop.
    {"1k6/8/8/P7/8/8/8/2B1K3 w - - 0 1", SC_KBPSK, WHITE, 0},
    {"1k6/8/8/P7/8/8/8/3BK3 w - - 0 1", SC_KBPSK, WHITE, SCALE_FACTOR_NONE},
    // b-file pawns, the weak pawn blocked on its second rank, king beside it.
    {"k7/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", SC_KBPSK, WHITE, 0},
    {"8/1p6/1P6/8/8/7k/8/2B1K3 w - - 0 1", SC_KBPSK, WHITE, SCALE_FACTOR_NONE},
    // Queen against a rook guarded by a pawn next to its king.
    {"6k1/6p1/5r2/8/4K3/8/8/3Q4 w - - 0 1", SC_KQKRPS, WHITE, 0},
    {"6k1/6p1/8/5r2/4K3/8/8/3Q4 w - - 0 1", SC_KQKRPS, WHITE, SCALE_FACTOR_NONE},
    // Rook pawns in front of the defending king.
    {"k7/8/P7/P7/8/8/8/4K3 w - - 0 1", SC_KPSK, WHITE, 0},
    {"8/8/P7/P7/8/8/k7/4K3 w - - 0 1", SC_KPSK, WHITE, SCALE_FACTOR_NONE},
    // The bishop watches the pawn's path: the defending king's distance.
    {"7k/8/8/4P3/8/8/b7/4K1N1 w - - 0 1", SC_KNPKB, WHITE, 3},
    // Defending king in front of the pawn on the bishop's other colour.
    {"4k3/8/8/4P3/8/8/b7/2B1K3 w - - 0 1", SC_KBPKB, WHITE, 0},
    {"8/8/8/4P3/8/7k/b7/2B1K3 w - - 0 1", SC_KBPKB, WHITE, 0},  // opposite bishops, 5th rank
    {"8/4P3/8/8/8/1b3k2/8/3BK3 w - - 0 1", SC_KBPKB, WHITE, SCALE_FACTOR_NONE},  // same colour
    {"4k3/8/8/4P3/8/8/n7/2B1K3 w - - 0 1", SC_KBPKN, WHITE, 0},
    // Rook pawn on the 5th, bishop of the pawn's colour, king near the corner.
    {"1k6/8/8/P7/8/8/8/2b1K2R w - - 0 1", SC_KRPKB, WHITE, 24},
    {"8/8/8/P4k2/8/8/8/2b1K2R w - - 0 1", SC_KRPKB, WHITE, 48},
    {"4k3/8/8/8/4P3/8/8/1b2K2R w - - 0 1", SC_KRPKB, WHITE, SCALE_FACTOR_NONE},
    // Opposite bishops, pawns on one file, king firmly in front.
    {"4k3/8/8/8/4P3/4P3/b7/2B1K3 w - - 0 1", SC_KBPPKB, WHITE, 0},
    {"8/8/8/8/4P3/4P3/b7/3BK2k w - - 0 1", SC_KBPPKB, WHITE, SCALE_FACTOR_NONE},
};

TEST(Endgame, ScalingRoutines) {
  for (const EndgameCase &c : ScaleCases) {
    SCOPED_TRACE(c.fen);
    EvalPos p(c.fen);
    const MaterialEntry *e = p.material();
    ASSERT_EQ(e->eval_func, 0);
    ASSERT_EQ(e->scaling_func[c.strong], c.func);
    EXPECT_EQ(endgame_funcs[e->scaling_func[c.strong]](&p.pos, c.strong), c.expected);
  }
}

TEST(Endgame, RoutineTableOrder) {
  eval_tables_once();
  EXPECT_EQ(endgame_funcs[EG_NONE], nullptr);
  EXPECT_EQ(endgame_funcs[EG_KPK], &EvaluateKPK);
  EXPECT_EQ(endgame_funcs[EG_KXK], &EvaluateKXK);
  EXPECT_EQ(endgame_funcs[SC_KNPK], &ScaleKNPK);
  EXPECT_EQ(endgame_funcs[SC_KRPPKRP], &ScaleKRPPKRP);
  EXPECT_EQ(endgame_funcs[SC_KPKP], &ScaleKPKP);
  EXPECT_STREQ(endgame_names[EG_NONE], "none");
  EXPECT_STREQ(endgame_names[EG_KQKR], "KQKR");
  EXPECT_STREQ(endgame_names[SC_KBPSK], "KBPsK");
  EXPECT_STREQ(endgame_names[SC_KPKP], "KPKP");
}

// The material codes in their order; code i selects routine i + 1 below 8 and
// i + 2 from 8 on (EvaluateKXK, chosen by a rule, sits between).
TEST(Endgame, CodesSelectTheirRoutines) {
  eval_tables_once();
  static const char *const Codes[] = {"KPk",   "KNNk",  "KBNk",   "KRkp",   "KRkb",  "KRkn",
                                      "KQkp",  "KQkr",  "KNPk",   "KNPkb",  "KRPkr", "KRPkb",
                                      "KBPkb", "KBPkn", "KBPPkb", "KRPPkrp"};
  static_assert(std::size(Codes) == ENDGAME_CODE_COUNT, "one code per entry");
  for (int i = 0; i < ENDGAME_CODE_COUNT; i++) {
    EXPECT_STREQ(endgame_codes[i], Codes[i]) << i;
    EXPECT_EQ(endgame_code_routine[i], i < 8 ? i + 1 : i + 2) << Codes[i];
    EXPECT_EQ(is_scaling_routine(endgame_code_routine[i]), i >= 8) << Codes[i];
  }
  EXPECT_FALSE(is_scaling_routine(EG_KXK));
  EXPECT_TRUE(is_scaling_routine(SC_KBPSK));
}

// Random games: every routine the material table picks for the positions met
// on the way must read only valid squares (the sanitizer build checks).
TEST(Endgame, RoutinesOnRandomPlayouts) {
  static const char *const Starts[] = {
      "4k3/8/8/8/8/8/4P3/4K2R w - - 0 1",     "r3k3/4p3/8/8/8/8/3PP3/4K2R w - - 0 1",
      "4k3/8/8/2b5/8/8/1PP5/2B1K3 w - - 0 1", "6k1/6p1/5r2/8/4K3/8/8/3Q4 w - - 0 1",
      "4k3/p7/8/8/8/8/7P/4K3 w - - 0 1",      "8/8/8/3k4/8/3PP3/8/4K3 b - - 0 1",
      "4k3/8/8/8/8/8/1N2P3/4K3 w - - 0 1",    "3qk3/8/8/8/8/8/8/4K2R w - - 0 1",
      "7k/PPP5/8/8/8/8/5ppp/K7 w - - 0 1",  // promotions to every piece
  };
  uint64_t seed = 12345;
  int calls = 0;
  for (const char *fen : Starts) {
    for (int game = 0; game < 20; game++) {
      EvalPos p(fen);
      State stack[128];
      stack[0] = *p.pos.state;
      p.pos.state = &stack[0];
      for (int ply = 0; ply < 100; ply++) {
        const MaterialEntry *e = material_probe(&p.pos, p.ed.material_table);
        (void)pawn_probe(&p.pos, p.ed.pawn_table);
        if (e->eval_func) {
          const Value v = endgame_funcs[e->eval_func](&p.pos, e->eval_strong_side);
          EXPECT_LT(v < 0 ? -v : v, MATE_IN_MAX_PLY);
          calls++;
        }
        for (Color c = WHITE; c <= BLACK; c++)
          if (e->scaling_func[c]) {
            const Value sf = endgame_funcs[e->scaling_func[c]](&p.pos, c);
            EXPECT_TRUE((sf >= 0 && sf <= SCALE_FACTOR_MAX) || sf == SCALE_FACTOR_NONE);
            calls++;
          }
        ExtMove list[MAX_MOVES];
        ExtMove *end = generate_legal(&p.pos, list);
        if (end == list) break;
        const Move m = list[prng_rand(&seed) % (uint64_t)(end - list)].move;
        do_move(&p.pos, m, gives_check(&p.pos, p.pos.state, m));
      }
    }
  }
  EXPECT_GT(calls, 1000);
}

}  // namespace
