#include "eval_setup.h"

namespace {

struct MaterialCase {
  const char *fen;
  int phase, imbalance;
  int eval_func, eval_strong_side;
  int scaling_white, scaling_black;
  int factor_white, factor_black;
};

const MaterialCase MaterialCases[] = {
    // Symmetric material.
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 128, 0, 0, 0, 0, 0, 64, 64},
    // Bishop pair against two knights: (1859 - 30) / 16.
    {"4k3/8/2n1n3/8/8/8/8/2B2BK1 w - - 0 1", 0, 114, 0, 0, 0, 0, 14, 14},
    // Rook and five pawns against knight and four pawns: (12 - 1449) / 16 truncated.
    {"4k3/pppp4/4n3/8/8/8/PPPPP3/4K2R w - - 0 1", 0, -89, 0, 0, 0, 0, 64, 64},
    // Evaluation routines by key, before the lone-king rule.
    {"8/8/8/4k3/8/8/8/2B1KN2 w - - 0 1", 0, 0, EG_KBNK, WHITE, 0, 0, 64, 64},
    {"8/8/8/4k3/8/8/8/1N2KN2 w - - 0 1", 0, 0, EG_KNNK, WHITE, 0, 0, 64, 64},
    {"2b1kn2/8/8/8/8/8/8/4K3 w - - 0 1", 0, 0, EG_KBNK, BLACK, 0, 0, 64, 64},
    {"4k3/8/8/8/8/8/8/4K2R w - - 0 1", 0, 0, EG_KXK, WHITE, 0, 0, 64, 64},
    {"4k3/8/8/8/8/8/p7/4K2R w - - 0 1", 0, 0, EG_KRKP, WHITE, 0, 0, 64, 64},
    {"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", 0, 0, EG_KXK, WHITE, 0, 0, 64, 64},
    {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 0, EG_KXK, BLACK, 0, 0, 64, 64},
    {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0, 0, EG_KPK, WHITE, 0, 0, 64, 64},
    {"4k3/4p3/8/8/8/8/8/4K3 w - - 0 1", 0, 0, EG_KPK, BLACK, 0, 0, 64, 64},
    {"4k3/8/8/8/8/8/8/3QK2r w - - 0 1", 0, 0, EG_KQKR, WHITE, 0, 0, 64, 64},
    // Two bare kings.
    {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 0, 0, 0, 0, 0, 0, 0},
    // Scaling routines by key keep imbalance 0 and factors 64.
    {"r3k3/8/8/8/8/8/4P3/4K2R w - - 0 1", 0, 0, 0, 0, SC_KRPKR, 0, 64, 64},
    {"4k3/8/8/8/8/8/4P3/4KN2 w - - 0 1", 0, 0, 0, 0, SC_KNPK, 0, 64, 64},
    {"4k2r/4p3/8/8/8/8/8/R3K3 w - - 0 1", 0, 0, 0, 0, 0, SC_KRPKR, 64, 64},
    {"r3k3/4p3/8/8/8/8/3PP3/4K2R w - - 0 1", 0, 0, 0, 0, SC_KRPPKRP, 0, 64, 64},
    // Pawnless factors: difference 753 gives 4, 875 keeps 64, a lone minor 0.
    {"4k3/8/8/8/8/8/8/2B1KN1b w - - 0 1", 0, -2, 0, 0, 0, 0, 4, 0},
    {"4k1n1/8/8/8/8/8/8/2B1KB2 w - - 0 1", 0, 109, 0, 0, 0, 0, 64, 0},
    {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", 0, 0, 0, 0, 0, 0, 0, 0},
    // Bishop and pawns; queen against rook and pawns; pawns only; one pawn each.
    {"4k3/8/8/8/8/8/PP6/2B1K3 w - - 0 1", 0, 18, 0, 0, SC_KBPSK, 0, 64, 0},
    {"6k1/6p1/5r2/8/4K3/8/8/3Q4 w - - 0 1", 0, 35, 0, 0, SC_KQKRPS, 0, 64, 48},
    {"4k3/8/8/8/8/8/PP6/4K3 w - - 0 1", 0, 5, 0, 0, SC_KPSK, 0, 64, 0},
    {"4k3/pp6/8/8/8/8/8/4K3 w - - 0 1", 0, -5, 0, 0, 0, SC_KPSK, 0, 64},
    {"4k3/p7/8/8/8/8/7P/4K3 w - - 0 1", 0, 0, 0, 0, SC_KPKP, SC_KPKP, 48, 48},
    {"4k3/pp6/8/8/8/8/7P/4K3 w - - 0 1", 0, -8, 0, 0, 0, 0, 48, 64},
    // Promoted pieces: three queens against two rooks, ten knights against a pawn.
    {"r3k2r/8/8/8/8/8/8/QQQ1K3 w - - 0 1", 69, 137, 0, 0, 0, 0, 64, 14},
    {"NNNNNNNN/NN6/8/8/8/8/p7/K6k w - - 0 1", 40, 24, 0, 0, 0, 0, 64, 48},
};

TEST(Material, EntriesOfMaterialConfigurations) {
  for (const MaterialCase &c : MaterialCases) {
    SCOPED_TRACE(c.fen);
    EvalPos p(c.fen);
    const MaterialEntry *e = p.material();
    EXPECT_EQ(e->stored_key, p.pos.state->material_key);
    EXPECT_EQ(e->phase, c.phase);
    EXPECT_EQ(e->imbalance, c.imbalance);
    EXPECT_EQ(e->eval_func, c.eval_func);
    if (c.eval_func) {
      EXPECT_EQ(e->eval_strong_side, c.eval_strong_side);
    }
    EXPECT_EQ(e->scaling_func[WHITE], c.scaling_white);
    EXPECT_EQ(e->scaling_func[BLACK], c.scaling_black);
    EXPECT_EQ(e->factor[WHITE], c.factor_white);
    EXPECT_EQ(e->factor[BLACK], c.factor_black);
  }
}

TEST(Material, PhaseFollowsNonPawnMaterial) {
  // 2 rooks + 2 queens = 7596: (7596 - 3915) * 128 / 11343 = 41.5, truncated.
  EvalPos p("q2rk3/8/8/8/8/8/8/Q2RK3 w - - 0 1");
  EXPECT_EQ(p.material()->phase, 41);
}

TEST(Material, ProbeHitsAndReplaces) {
  EvalPos p("4k3/8/8/8/8/8/4P3/4K2R w - - 0 1");
  MaterialEntry *e = material_probe(&p.pos, p.ed.material_table);
  EXPECT_EQ(e, &p.ed.material_table[p.pos.state->material_key >> 51]);
  e->phase = 77;  // a hit returns the stored entry untouched
  EXPECT_EQ(material_probe(&p.pos, p.ed.material_table)->phase, 77);
  e->stored_key ^= 1;  // a different key in the slot is recomputed
  EXPECT_EQ(material_probe(&p.pos, p.ed.material_table)->phase, 0);
  EXPECT_EQ(e->stored_key, p.pos.state->material_key);
}

TEST(Material, EndgameKeysSwapColours) {
  eval_tables_once();
  // "KPk" for white is one white king, one white pawn and one black king.
  EXPECT_EQ(endgame_keys[0][WHITE], mat_key[W_KING] + mat_key[W_PAWN] + mat_key[B_KING]);
  EXPECT_EQ(endgame_keys[0][BLACK], mat_key[B_KING] + mat_key[B_PAWN] + mat_key[W_KING]);
  for (int i = 0; i < ENDGAME_CODE_COUNT; i++) {
    EXPECT_NE(endgame_keys[i][WHITE], endgame_keys[i][BLACK]) << endgame_codes[i];
    // The low byte counts the pieces of the code.
    EXPECT_EQ(endgame_keys[i][WHITE] & 0xFF, strlen(endgame_codes[i])) << endgame_codes[i];
  }
}

}  // namespace
