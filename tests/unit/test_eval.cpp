#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "board/legality.h"
#include "board/makemove.h"
#include "board/position.h"
#include "eval/endgame.h"
#include "eval/eval_terms.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/nnue.h"
#include "eval/pawns.h"
#include "moves/movegen.h"
#include "uci/benchmark.h"
#include "threads/control.h"
#include "uci/uci.h"

namespace {

// The evaluation's tables, shared by every position of these tests.
EvalData eval_data;

struct EvalEnv : ::testing::Environment {
  void SetUp() override {
    engine_startup();
    eval_data = {pawn_table_alloc(), material_table_alloc()};
  }
  void TearDown() override {
    pawn_table_free(eval_data.pawn_table);
    material_table_free(eval_data.material_table);
  }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new EvalEnv);

struct TestPos {
  State st[8];
  Pos pos;
  explicit TestPos(const std::string &fen, int chess960 = 0) {
    pos_setup(&pos, st, 8, 4, nullptr, fen.c_str(), chess960);
  }
};

// Traced evaluation; the trace must agree with the normal one.
Value trace(Pos *pos) {
  memset(&eval_trace, 0, sizeof(eval_trace));
  const Value v = evaluate_impl<true>(pos, &eval_data);
  EXPECT_EQ(v, evaluate(pos, &eval_data));
  return v;
}

// The same position with ranks mirrored and colours swapped.
std::string flip_fen(const std::string &fen) {
  std::string board = fen.substr(0, fen.find(' ')), rest = fen.substr(fen.find(' ') + 1);
  std::string out;
  size_t end = board.size();
  for (;;) {
    size_t start = board.rfind('/', end - 1);
    size_t from = start == std::string::npos ? 0 : start + 1;
    for (size_t i = from; i < end; i++) {
      char ch = board[i];
      out += isalpha((unsigned char)ch)
                 ? (char)(isupper((unsigned char)ch) ? tolower(ch) : toupper(ch))
                 : ch;
    }
    if (start == std::string::npos) break;
    out += '/';
    end = start;
  }
  char side[8], castling[8], ep[8];
  int clock = 0, move = 1;
  sscanf(rest.c_str(), "%7s %7s %7s %d %d", side, castling, ep, &clock, &move);
  out += side[0] == 'w' ? " b " : " w ";
  std::string c;
  for (const char *p = castling; *p; p++)
    if (*p != '-') c += isupper((unsigned char)*p) ? (char)tolower(*p) : (char)toupper(*p);
  // Keep white's rights first.
  std::string white, black;
  for (char ch : c) (isupper((unsigned char)ch) ? white : black) += ch;
  out += (white + black).empty() ? "-" : white + black;
  out += ' ';
  if (ep[0] == '-') {
    out += '-';
  } else {
    out += ep[0];
    out += (char)('1' + '8' - ep[1]);
  }
  char counters[32];
  snprintf(counters, sizeof counters, " %d %d", clock, move);
  out += counters;
  return out;
}

const char *const *const BenchFens = Defaults;
constexpr int BenchFenCount = BENCH_POSITION_COUNT;

}  // namespace

// --- driver -------------------------------------------------------------------

TEST(EvalDriver, BareKingsGiveTheTempoToEitherSide) {
  TestPos w("8/8/4k3/8/8/3K4/8/8 w - - 0 1"), b("8/8/4k3/8/8/3K4/8/8 b - - 0 1");
  EXPECT_GT(evaluate(&w.pos, &eval_data), 0);
  EXPECT_EQ(evaluate(&w.pos, &eval_data), evaluate(&b.pos, &eval_data));
}

TEST(EvalDriver, LazyExitReturnsMaterialAndPawnsWithoutTempo) {
  for (const char *fen : {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                          "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"}) {
    TestPos t(fen);
    const MaterialEntry *me = material_probe(&t.pos, eval_data.material_table);
    const PawnEntry *pe = pawn_probe(&t.pos, eval_data.pawn_table);
    const Score s = pos_psq(&t.pos) + S(me->imbalance, me->imbalance) + pe->score;
    const Value v = (mg_value(s) + eg_value(s)) / 2;
    ASSERT_GT(v, 1500);
    EXPECT_EQ(evaluate(&t.pos, &eval_data), stm(&t.pos) == WHITE ? v : -v) << fen;
  }
}

TEST(EvalDriver, EndgameRoutineReplacesTheEvaluation) {
  struct Case {
    const char *fen;
    int routine;
    Color strong;
  };
  const Case cases[] = {
      {"8/8/4k3/8/8/3K4/8/R7 w - - 0 1", EG_KXK, WHITE},
      {"8/8/4k3/8/8/3K4/8/R7 b - - 0 1", EG_KXK, WHITE},
      {"8/8/4k3/8/8/3K4/8/r7 w - - 0 1", EG_KXK, BLACK},
      {"8/8/4k3/8/3p4/3K4/8/R7 w - - 0 1", EG_KRKP, WHITE},
      {"8/8/4k3/8/8/3K4/8/NN6 b - - 0 1", EG_KNNK, WHITE},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen);
    EXPECT_EQ(evaluate(&t.pos, &eval_data), endgame_funcs[c.routine](&t.pos, c.strong)) << c.fen;
    trace(&t.pos);
    EXPECT_EQ(eval_trace.kind, EVAL_TRACE_ENDGAME);
    EXPECT_EQ(eval_trace.endgame_routine, c.routine);
  }
}

TEST(EvalDriver, InitiativeNeverFlipsTheEndgameSign) {
  // No pawns, kings on one file: the initiative pulls towards the draw.
  TestPos t("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  const PawnEntry *pe = pawn_probe(&t.pos, eval_data.pawn_table);
  for (Value eg : {-1000, -100, -5, -1, 0, 1, 5, 100, 1000}) {
    const Score s = eval_initiative(&t.pos, pe, eg);
    const Value bonus = eg_value(s);
    EXPECT_EQ(mg_value(s), 0) << eg;
    if (eg > 0) {
      EXPECT_LE(bonus, 0) << eg;
      EXPECT_GE(eg + bonus, 0) << eg;
    } else if (eg < 0) {
      EXPECT_GE(bonus, 0) << eg;
      EXPECT_LE(eg + bonus, 0) << eg;
    } else {
      EXPECT_EQ(bonus, 0);
    }
  }
  EXPECT_LT(eg_value(eval_initiative(&t.pos, pe, 1000)), 0);
  EXPECT_GT(1000 + eg_value(eval_initiative(&t.pos, pe, 1000)), 0);
}

TEST(EvalDriver, ScaleFactors) {
  auto sf = [](const char *fen, Value eg) {
    TestPos t(fen);
    return eval_scale_factor(&t.pos, material_probe(&t.pos, eval_data.material_table), eg);
  };
  // Knight against pawn: the knight cannot win, the pawn side keeps the
  // one-pawn factor; the sign of eg says who is strong.
  const char *knight_pawn = "8/8/4k3/8/8/8/3p4/K1N5 w - - 0 1";
  EXPECT_EQ(sf(knight_pawn, 1), SCALE_FACTOR_DRAW);
  EXPECT_EQ(sf(knight_pawn, 0), SCALE_FACTOR_ONEPAWN);
  // Opposite bishops: drawish, more so with fewer pawns, less with other
  // pieces on the board; a known draw (the pawn on the 5th) stays a draw.
  const int two_pawns = sf("4k3/8/2b5/2p5/8/4B3/3P1P2/4K3 w - - 0 1", 100);
  const int one_pawn = sf("8/8/2P5/8/k7/8/1b6/4KB2 w - - 0 1", 100);
  const int knights = sf("4k3/8/2bn4/2p5/8/4B3/3P1P2/3NK3 w - - 0 1", 100);
  EXPECT_GT(one_pawn, SCALE_FACTOR_DRAW);
  EXPECT_LT(one_pawn, two_pawns);
  EXPECT_LT(two_pawns, knights);
  EXPECT_LT(knights, SCALE_FACTOR_NORMAL);
  EXPECT_EQ(sf("8/8/8/2P5/k7/8/1b6/4KB2 w - - 0 1", 100), SCALE_FACTOR_DRAW);
  // A weak king in front of the pawns scales a small lead down, not a large one.
  const char *blockade = "8/4k3/8/4P3/5P2/8/r7/2R1K3 w - - 0 1";
  EXPECT_LT(sf(blockade, 500), SCALE_FACTOR_NORMAL);
  EXPECT_GT(sf(blockade, 500), one_pawn);
  EXPECT_EQ(sf(blockade, 891), SCALE_FACTOR_NORMAL);
}

// The network's score is scaled by the material on the board: the full
// board keeps it, fewer pieces shrink it, more than a full set grows it.
TEST(EvalDriver, NetworkScoreScalesWithTheMaterial) {
  const struct {
    const char *fen;
    int material;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 78},
      {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 3 3", 78},
      {"4k3/pppq1ppp/8/8/8/8/PPPQ1PPP/4K3 w - - 0 1", 30},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RQBQKBQR w KQkq - 0 1", 90},
  };
  eval_use_network = true;
  for (const auto &c : cases) {
    TestPos t(c.fen);
    EXPECT_EQ(material_count(&t.pos), c.material) << c.fen;
    const Value scaled =
        nnue_evaluate_fresh(&t.pos) * (c.material + NETWORK_MATERIAL_BASE) / NETWORK_MATERIAL_DIV;
    EXPECT_EQ(evaluate(&t.pos, &eval_data), scaled) << c.fen;
  }
  eval_use_network = false;
  // Unscaled, a score is what it was, but for the rounding of the scaling.
  for (int material : {0, 12, 30, 78, 90, 150})
    for (Value v : {-3000, -249, -1, 0, 7, 248, 2999}) {
      const int factor = material + NETWORK_MATERIAL_BASE;
      const Value back = network_unscaled(v * factor / NETWORK_MATERIAL_DIV, material);
      EXPECT_LE(abs(back - v), NETWORK_MATERIAL_DIV / factor + 1) << v << " " << material;
    }
}

TEST(EvalDriver, TraceMatchesAndSumsUp) {
  for (int fi = 0; fi < BenchFenCount; fi++) {
    const char *fen = BenchFens[fi];
    TestPos t(fen);
    trace(&t.pos);
    if (eval_trace.kind != EVAL_TRACE_FULL) continue;
    Score sum = pos_psq(&t.pos);
    for (int term = TERM_IMBALANCE; term < TERM_TOTAL; term++) {
      const bool split = term != TERM_IMBALANCE && term != TERM_PAWNS && term != TERM_INITIATIVE;
      sum += eval_trace.terms[term][WHITE] - (split ? eval_trace.terms[term][BLACK] : 0);
    }
    EXPECT_EQ(sum, eval_trace.terms[TERM_TOTAL][WHITE]) << fen;
  }
}

// --- king safety --------------------------------------------------------------

TEST(EvalKing, ShelterValues) {
  const Value home = [] {
    TestPos t("4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1");
    return shelter_value(&t.pos, WHITE, SQ_G1);
  }();
  struct Case {
    const char *fen;
    Color c;
    Square ksq;
  };
  // Mirrored for black: the same shelter.
  TestPos black("6k1/5ppp/8/8/8/8/8/4K3 b - - 0 1");
  EXPECT_EQ(shelter_value(&black.pos, BLACK, SQ_G8), home);
  // Weaker shelters: pawns advanced, a pawn missing, no pawns.
  const Case weaker[] = {{"4k3/8/8/8/8/5PPP/8/6K1 w - - 0 1", WHITE, SQ_G1},
                         {"4k3/8/8/8/8/8/5P1P/6K1 w - - 0 1", WHITE, SQ_G1},
                         {"4k3/8/8/8/8/8/8/6K1 w - - 0 1", WHITE, SQ_G1}};
  for (const Case &c : weaker) {
    TestPos t(c.fen);
    EXPECT_LT(shelter_value(&t.pos, c.c, c.ksq), home) << c.fen;
  }
}

TEST(EvalKing, ShelterCache) {
  TestPos g1("4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1");
  PawnEntry *pe = pawn_probe(&g1.pos, eval_data.pawn_table);
  const Score at_g1 = king_shelter(&g1.pos, pe, WHITE, SQ_G1);
  // A second call is served by the cache.
  EXPECT_EQ(pe->king_squares[WHITE], SQ_G1);
  EXPECT_EQ(king_shelter(&g1.pos, pe, WHITE, SQ_G1), at_g1);
  // The shelter part is the shelter value; a king next to its pawns loses
  // less for its distance to them than one far away.
  EXPECT_EQ(mg_value(at_g1), shelter_value(&g1.pos, WHITE, SQ_G1));
  TestPos far("4k3/8/8/8/8/8/5PPP/1K6 w - - 0 1");
  EXPECT_LT(
      eg_value(king_shelter(&far.pos, pawn_probe(&far.pos, eval_data.pawn_table), WHITE, SQ_B1)),
      eg_value(at_g1));
  // The kingside right lets the e1 king count the g1 shelter.
  TestPos e1("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
  EXPECT_EQ(king_shelter(&e1.pos, pawn_probe(&e1.pos, eval_data.pawn_table), WHITE, SQ_E1), at_g1);
  // No own pawn on the board: the distance term is 0.
  EXPECT_EQ(eg_value(king_shelter(&g1.pos, pe, BLACK, SQ_E8)), 0);
  EXPECT_GT(shelter_value(&g1.pos, WHITE, SQ_G1), shelter_value(&g1.pos, WHITE, SQ_E1));
}

TEST(EvalKing, DangerPenaltyRisesThenSaturates) {
  EXPECT_EQ(king_danger_penalty(-300), 0);
  EXPECT_EQ(king_danger_penalty(0), 0);
  EXPECT_GT(king_danger_penalty(1000), 0);
  for (int d = -300; d < 60000; d++)
    ASSERT_GE(king_danger_penalty(d + 1), king_danger_penalty(d)) << d;
  EXPECT_GT(king_danger_penalty(2000), king_danger_penalty(1000));
  EXPECT_EQ(king_danger_penalty(50000), king_danger_penalty(1 << 30));
}

// --- pieces -------------------------------------------------------------------

TEST(EvalPieces, PinnedKnightAttacksNothing) {
  TestPos t("4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1");
  trace(&t.pos);
  EXPECT_EQ(eval_trace.attacks.attacked_by[WHITE][KNIGHT], 0u);
  const Score pinned = eval_trace.terms[TERM_MOBILITY][WHITE];
  TestPos free_knight("4k3/8/8/8/8/8/3N4/4K3 w - - 0 1");
  trace(&free_knight.pos);
  EXPECT_NE(eval_trace.attacks.attacked_by[WHITE][KNIGHT], 0u);
  EXPECT_GT(mg_value(eval_trace.terms[TERM_MOBILITY][WHITE]), mg_value(pinned));
  EXPECT_GT(eg_value(eval_trace.terms[TERM_MOBILITY][WHITE]), eg_value(pinned));
}

TEST(EvalPieces, SlidersSeeThroughTheirOwnLines) {
  // Bishop c1 behind the queen d2; rooks doubled on the a-file.
  TestPos t("3qk3/8/8/8/8/8/3Q4/R1B1K3 w - - 0 1");
  trace(&t.pos);
  const AttackInfo &ai = eval_trace.attacks;
  EXPECT_TRUE(ai.attacked_by[WHITE][BISHOP] & SquareBB[SQ_H6]);
  TestPos r("4k2n/8/8/8/8/8/R7/R3K3 w - - 0 1");
  trace(&r.pos);
  EXPECT_TRUE(eval_trace.attacks.attacked_by[WHITE][ROOK] & SquareBB[SQ_A8]);
  EXPECT_TRUE(eval_trace.attacks.attacked_twice[WHITE] & SquareBB[SQ_A5]);
}

namespace {

// A white piece term, traced.
Score white_term(const char *fen, int term, int chess960 = 0) {
  TestPos t(fen, chess960);
  trace(&t.pos);
  return eval_trace.terms[term][WHITE];
}

// Each row: a position, and one that the term must rate lower for white.
struct Worse {
  const char *better, *worse;
  int term, chess960;
};

void expect_worse(const Worse &c) {
  const Score a = white_term(c.better, c.term, c.chess960);
  const Score b = white_term(c.worse, c.term, c.chess960);
  EXPECT_GT(mg_value(a) + eg_value(a), mg_value(b) + eg_value(b)) << c.better << " / " << c.worse;
}

}  // namespace

TEST(EvalPieces, PieceTermsWithoutMobility) {
  const Worse cases[] = {
      // A knight outpost defended by a pawn beats an undefended one.
      {"4k3/8/8/3N4/4P3/8/8/6K1 w - - 0 1", "4k3/8/8/3N4/8/4P3/8/6K1 w - - 0 1", TERM_KNIGHTS, 0},
      // A rook shut in by its king is worse off without a castling right.
      {"4k3/8/8/p7/P7/8/8/RK6 w Q - 0 1", "4k3/8/8/p7/P7/8/8/RK6 w - - 0 1", TERM_ROOKS, 1},
      // A free rook beats a shut-in one even with the right.
      {"4k3/8/8/p7/P7/8/8/R3K3 w - - 0 1", "4k3/8/8/p7/P7/8/8/RK6 w Q - 0 1", TERM_ROOKS, 1},
      // A cornered bishop (Chess960) costs more the more it is blocked.
      {"4k3/8/8/8/8/8/1P6/B6K w - - 0 1", "4k3/8/8/8/8/2P5/1P6/B6K w - - 0 1", TERM_BISHOPS, 1},
      {"4k3/8/8/8/8/2P5/1P6/B6K w - - 0 1", "4k3/8/8/8/8/1P6/1P6/B6K w - - 0 1", TERM_BISHOPS, 1},
  };
  for (const Worse &c : cases) expect_worse(c);
  // The cornered penalty applies in Chess960 only.
  const char *cornered = "4k3/8/8/8/8/8/1P6/B6K w - - 0 1";
  EXPECT_GT(mg_value(white_term(cornered, TERM_BISHOPS, 0)),
            mg_value(white_term(cornered, TERM_BISHOPS, 1)));
}

// --- threats, passed pawns, space --------------------------------------------------

TEST(EvalThreats, AnAttackedPieceIsAThreat) {
  // With the attacker, and without it.
  const Worse cases[] = {
      // Knight f5 hit by a pawn.
      {"8/1b6/6k1/5n2/4P3/8/8/K7 w - - 0 1", "8/1b6/6k1/5n2/8/8/8/K7 w - - 0 1", TERM_THREATS, 0},
      // Queen d6, protected by a pawn, attacked by a rook.
      {"4k3/4p3/3q4/8/8/8/8/K2R4 w - - 0 1", "4k3/4p3/3q4/8/8/8/8/K7 w - - 0 1", TERM_THREATS, 0},
      // Rook d7 attacked by a bishop.
      {"7k/3r4/5n2/1B6/8/8/8/K7 w - - 0 1", "7k/3r4/5n2/8/8/8/8/K7 w - - 0 1", TERM_THREATS, 0},
  };
  for (const Worse &c : cases) {
    expect_worse(c);
    EXPECT_GT(mg_value(white_term(c.better, TERM_THREATS)), 0) << c.better;
  }
}

TEST(EvalPassed, APasserGainsAsItAdvances) {
  const char *steps[] = {"7n/8/8/8/7k/P7/8/K7 w - - 0 1", "7n/8/8/8/P6k/8/8/K7 w - - 0 1",
                         "7n/8/8/P7/7k/8/8/K7 w - - 0 1", "7n/8/P7/8/7k/8/8/K7 w - - 0 1"};
  for (int i = 1; i < 4; i++) {
    const Score lower = white_term(steps[i - 1], TERM_PASSED),
                higher = white_term(steps[i], TERM_PASSED);
    EXPECT_GT(mg_value(higher), mg_value(lower)) << steps[i];
    EXPECT_GT(eg_value(higher), eg_value(lower)) << steps[i];
  }
  EXPECT_GT(eg_value(white_term(steps[0], TERM_PASSED)), 0);
  // A passer whose path the own rook supports from behind is worth more
  // than the same passer with the rook beside it.
  EXPECT_GT(eg_value(white_term("n7/8/4P3/8/7k/8/4R3/K7 w - - 0 1", TERM_PASSED)),
            eg_value(white_term("n7/8/4P3/8/7k/8/3R4/K7 w - - 0 1", TERM_PASSED)));
}

TEST(EvalSpace, OnlyWithEnoughMaterial) {
  TestPos full("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  trace(&full.pos);
  EXPECT_GT(mg_value(eval_trace.terms[TERM_SPACE][WHITE]), 0);
  EXPECT_EQ(eval_trace.terms[TERM_SPACE][WHITE], eval_trace.terms[TERM_SPACE][BLACK]);
  // Without queens the material is below the threshold.
  TestPos queenless("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1");
  trace(&queenless.pos);
  EXPECT_EQ(eval_trace.terms[TERM_SPACE][WHITE], 0);
  EXPECT_EQ(eval_trace.terms[TERM_SPACE][BLACK], 0);
}

// --- colour symmetry and the eval command ------------------------------------------

TEST(EvalSymmetry, BenchPositionsEqualTheirFlippedTwins) {
  for (int fi = 0; fi < BenchFenCount; fi++) {
    const char *fen = BenchFens[fi];
    TestPos a(fen), b(flip_fen(fen));
    EXPECT_EQ(evaluate(&a.pos, &eval_data), evaluate(&b.pos, &eval_data))
        << fen << " / " << flip_fen(fen);
  }
}

TEST(EvalSymmetry, RandomGamePositionsEqualTheirFlippedTwins) {
  // Random legal games from a fixed seed; every position reached by do_move
  // is compared with its twin set up from the flipped FEN.
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  static State st[320];
  int positions = 0, full = 0;
  for (int game = 0; game < 60; game++) {
    Pos pos;
    pos_setup(&pos, st, 320, 4, nullptr, BenchFens[game % 2 ? 1 : 0], 0);
    for (int ply = 0; ply < 300; ply++) {
      char fen[128];
      pos_fen(&pos, fen);
      TestPos twin(flip_fen(fen));
      const Value v = evaluate(&pos, &eval_data);
      ASSERT_EQ(v, evaluate(&twin.pos, &eval_data)) << fen;
      positions++;
      full += !material_probe(&pos, eval_data.material_table)->eval_func;
      ExtMove list[MAX_MOVES];
      ExtMove *end = generate_legal(&pos, list);
      if (end == list || pos.state->halfmove_clock >= 100) break;
      const Move m = list[prng_rand(&seed) % (uint64_t)(end - list)].move;
      do_move(&pos, m, gives_check(&pos, pos.state, m));
    }
  }
  EXPECT_GT(positions, 5000);
  EXPECT_GT(full, 3000);
}

TEST(EvalPrint, LastLineIsTheWhiteViewValue) {
  const char *fens[] = {BenchFens[1], BenchFens[3], "8/8/4k3/8/8/3K4/8/R7 b - - 0 1",
                        "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1",
                        // In check.
                        "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3"};
  for (const char *fen : fens) {
    TestPos t(fen);
    const Value v = evaluate(&t.pos, &eval_data);
    const Value white = stm(&t.pos) == WHITE ? v : -v;
    testing::internal::CaptureStdout();
    eval_print(&t.pos);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(out.empty());
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(last,
              "Evaluation: cp " + std::to_string(white * 100 / PAWN_VALUE_EG) + " (white's view)\n")
        << fen << "\n"
        << out;
  }
}
