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

TEST(EvalDriver, BareKingsGiveTheTempo) {
  for (const char *fen : {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", "8/8/4k3/8/8/3K4/8/8 b - - 0 1"}) {
    TestPos t(fen);
    EXPECT_EQ(evaluate(&t.pos, &eval_data), 20) << fen;
  }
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
  // No pawns, kings on one file: initiative 8 * (0 - 7 - 17) = -192.
  TestPos t("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  const PawnEntry *pe = pawn_probe(&t.pos, eval_data.pawn_table);
  struct Case {
    Value eg, bonus;
  };
  const Case cases[] = {{5, -5}, {-5, 5}, {0, 0}, {1000, -192}, {-1000, 192}};
  for (const Case &c : cases) EXPECT_EQ(eval_initiative(&t.pos, pe, c.eg), S(0, c.bonus)) << c.eg;
}

TEST(EvalDriver, ScaleFactors) {
  struct Case {
    const char *fen;
    Value eg;
    int sf;
  };
  const Case cases[] = {
      // Knight against pawn: eg 0 makes black the strong side (default 48).
      {"8/8/4k3/8/8/8/3p4/K1N5 w - - 0 1", 0, 48},
      {"8/8/4k3/8/8/8/3p4/K1N5 w - - 0 1", 1, 0},
      // Opposite bishops alone: 31 with two or more pawns, 9 with fewer.
      {"4k3/8/2b5/2p5/8/4B3/3P1P2/4K3 w - - 0 1", 100, 31},
      {"8/8/2P5/8/k7/8/1b6/4KB2 w - - 0 1", 100, 9},
      // With a knight each: 46.
      {"4k3/8/2bn4/2p5/8/4B3/3P1P2/3NK3 w - - 0 1", 100, 46},
      // The scaling routine's draw (pawn on the 5th) is never replaced.
      {"8/8/8/2P5/k7/8/1b6/4KB2 w - - 0 1", 100, 0},
      // Weak king in front of two strong pawns: 37 + 7 * 2.
      {"8/4k3/8/4P3/5P2/8/r7/2R1K3 w - - 0 1", 500, 51},
      {"8/4k3/8/4P3/5P2/8/r7/2R1K3 w - - 0 1", 891, 64},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen);
    const MaterialEntry *me = material_probe(&t.pos, eval_data.material_table);
    EXPECT_EQ(eval_scale_factor(&t.pos, me, c.eg), c.sf) << c.fen << " eg " << c.eg;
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
  struct Case {
    const char *fen;
    Color c;
    Square ksq;
    Value shelter;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", WHITE, SQ_G1, 157},
      // Mirrored for black.
      {"6k1/5ppp/8/8/8/8/8/4K3 b - - 0 1", BLACK, SQ_G8, 157},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen);
    EXPECT_EQ(shelter_value(&t.pos, c.c, c.ksq), c.shelter) << c.fen;
  }
}

TEST(EvalKing, ShelterCache) {
  struct Case {
    const char *fen;
    Color c;
    Score expected;
  };
  const Case cases[] = {
      // Pawns next to the king: distance 1.
      {"4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", WHITE, S(157, -16)},
      // The kingside right lets the e1 king count the g1 shelter.
      {"4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1", WHITE, S(157, -16)},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen);
    PawnEntry *pe = pawn_probe(&t.pos, eval_data.pawn_table);
    EXPECT_EQ(king_shelter(&t.pos, pe, c.c, king_square(&t.pos, c.c)), c.expected) << c.fen;
    // A second call is served by the cache.
    EXPECT_EQ(pe->king_squares[c.c], king_square(&t.pos, c.c));
    EXPECT_EQ(king_shelter(&t.pos, pe, c.c, king_square(&t.pos, c.c)), c.expected);
  }
  // No own pawn on the board: the distance term is 0.
  TestPos t("4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1");
  PawnEntry *pe = pawn_probe(&t.pos, eval_data.pawn_table);
  EXPECT_EQ(eg_value(king_shelter(&t.pos, pe, BLACK, SQ_E8)), 0);
  EXPECT_GT(shelter_value(&t.pos, WHITE, SQ_G1), shelter_value(&t.pos, WHITE, SQ_E1));
}

TEST(EvalKing, DangerPenalty) {
  struct Case {
    int danger;
    Value penalty;
  };
  const Case cases[] = {{-300, 0},    {0, 0},       {64, 1},      {2000, 976},
                        {2582, 1627}, {2583, 1628}, {50000, 1628}};
  for (const Case &c : cases) EXPECT_EQ(king_danger_penalty(c.danger), c.penalty) << c.danger;
}

// --- pieces -------------------------------------------------------------------

TEST(EvalPieces, PinnedKnightAttacksNothing) {
  TestPos t("4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1");
  trace(&t.pos);
  EXPECT_EQ(eval_trace.attacks.attacked_by[WHITE][KNIGHT], 0u);
  EXPECT_EQ(eval_trace.terms[TERM_MOBILITY][WHITE], S(-75, -76));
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

TEST(EvalPieces, PieceTermsWithoutMobility) {
  struct Case {
    const char *fen;
    int chess960;
    int term;
    Score expected;
  };
  const Case cases[] = {
      // Knight outpost on d5 defended by e4: protector S(-10, -4) + 2 * S(33, 9).
      {"4k3/8/8/3N4/4P3/8/8/6K1 w - - 0 1", 0, TERM_KNIGHTS, S(56, 14)},
      // Rook a1 shut in by the king on b1 (mobility 2): protector S(10, 0)
      // and S(48, 0) with a castling right, S(96, 0) without.
      {"4k3/8/8/p7/P7/8/8/RK6 w Q - 0 1", 1, TERM_ROOKS, S(-38, 0)},
      {"4k3/8/8/p7/P7/8/8/RK6 w - - 0 1", 1, TERM_ROOKS, S(-86, 0)},
      // Bishop a1 blocked by b2, protector S(-16, -1), own pawns on dark
      // squares -S(8, 12): the cornered penalty only in Chess960.
      {"4k3/8/8/8/8/8/1P6/B6K w - - 0 1", 0, TERM_BISHOPS, S(-24, -13)},
      {"4k3/8/8/8/8/8/1P6/B6K w - - 0 1", 1, TERM_BISHOPS, S(-74, -63)},
      {"4k3/8/8/8/8/2P5/1P6/B6K w - - 0 1", 1, TERM_BISHOPS, S(-132, -125)},
      {"4k3/8/8/8/8/1P6/1P6/B6K w - - 0 1", 1, TERM_BISHOPS, S(-224, -213)},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen, c.chess960);
    trace(&t.pos);
    EXPECT_EQ(mg_value(eval_trace.terms[c.term][WHITE]), mg_value(c.expected)) << c.fen;
    EXPECT_EQ(eg_value(eval_trace.terms[c.term][WHITE]), eg_value(c.expected)) << c.fen;
  }
}

// --- threats, passed pawns, space --------------------------------------------------

TEST(EvalThreats, WorkedExamples) {
  struct Case {
    const char *fen;
    Score expected;
  };
  const Case cases[] = {
      // Knight f5 hit by a pawn that is itself attacked and undefended.
      {"8/1b6/6k1/5n2/4P3/8/8/K7 w - - 0 1", S(71, 61)},
      // Queen d6 protected by a pawn, attacked by a rook: S(35, 48) + 2 * S(16, 3).
      {"4k3/4p3/3q4/8/8/8/8/K2R4 w - - 0 1", S(67, 54)},
      // Rook d7 attacked by a bishop, defended once: S(72, 107) + S(16, 3).
      {"7k/3r4/5n2/1B6/8/8/8/K7 w - - 0 1", S(88, 110)},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen);
    trace(&t.pos);
    EXPECT_EQ(mg_value(eval_trace.terms[TERM_THREATS][WHITE]), mg_value(c.expected)) << c.fen;
    EXPECT_EQ(eg_value(eval_trace.terms[TERM_THREATS][WHITE]), eg_value(c.expected)) << c.fen;
  }
}

TEST(EvalPassed, WorkedExamples) {
  struct Case {
    const char *fen;
    Score expected;
  };
  const Case cases[] = {
      // e6 with the rook behind: k = 24, rr = 12; kings a1 and h4.
      // mg 166 + 288 - 20, eg 166 + 12 * (15 - 12) - 12 * 7 + 288 - 12.
      {"n7/8/4P3/8/7k/8/4R3/K7 w - - 0 1", S(434, 394)},
      // A pawn on its 3rd rank: table values and the file bonus only.
      {"7n/8/8/8/7k/P7/8/K7 w - - 0 1", S(14, 24)},
  };
  for (const Case &c : cases) {
    TestPos t(c.fen);
    trace(&t.pos);
    EXPECT_EQ(mg_value(eval_trace.terms[TERM_PASSED][WHITE]), mg_value(c.expected)) << c.fen;
    EXPECT_EQ(eg_value(eval_trace.terms[TERM_PASSED][WHITE]), eg_value(c.expected)) << c.fen;
  }
}

TEST(EvalSpace, OnlyWithEnoughMaterial) {
  TestPos full("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  trace(&full.pos);
  EXPECT_GT(mg_value(eval_trace.terms[TERM_SPACE][WHITE]), 0);
  EXPECT_EQ(eval_trace.terms[TERM_SPACE][WHITE], eval_trace.terms[TERM_SPACE][BLACK]);
  // Without queens the material is 11408, below the threshold.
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
