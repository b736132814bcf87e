// Move generation order, castling, evasions, checks, legality, exchange tests,
// draws, and a randomized check of make/unmake against positions set from
// scratch.
#include <memory>
#include <set>

#include "move_test_helpers.h"

namespace {

std::unique_ptr<TestPos> setup(const char *fen, int chess960 = 0) {
  return std::make_unique<TestPos>(fen, chess960);
}

// --- generation order ---------------------------------------------------------

TEST(MoveGen, StartPositionOrder) {
  auto t = setup(StartFEN);
  const char *all =
      "a2a3 b2b3 c2c3 d2d3 e2e3 f2f3 g2g3 h2h3 a2a4 b2b4 c2c4 d2d4 e2e4 f2f4 g2g4 h2h4 "
      "b1a3 b1c3 g1f3 g1h3";
  EXPECT_EQ(gen_text(&t->pos, generate_legal), all);
  EXPECT_EQ(gen_text(&t->pos, generate_non_evasions), all);
  EXPECT_EQ(gen_text(&t->pos, generate_quiets), all);
  EXPECT_EQ(gen_text(&t->pos, generate_captures), "");
  EXPECT_EQ(gen_text(&t->pos, generate_quiet_checks), "");
}

TEST(MoveGen, BlackStartOrder) {
  auto t = setup("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  // Black's pushes are walked lowest destination first as well.
  EXPECT_EQ(gen_text(&t->pos, generate_legal),
            "a7a6 b7b6 c7c6 d7d6 e7e6 f7f6 g7g6 h7h6 a7a5 b7b5 c7c5 d7d5 e7e5 f7f5 g7g5 h7h5 "
            "b8a6 b8c6 g8f6 g8h6");
}

struct PromotionCase {
  const char *fen;
  const char *captures, *quiets, *non_evasions;
};

TEST(MoveGen, PromotionOrderPerGenerator) {
  const PromotionCase cases[] = {
      // White: first capture direction +9 (c8, empty), then +7 (a8), then the push.
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q b7b8q",
       "b7a8r b7a8b b7a8n b7b8r b7b8b b7b8n e1d1 e1f1 e1d2 e1e2 e1f2",
       "b7a8q b7a8r b7a8b b7a8n b7b8q b7b8r b7b8b b7b8n e1d1 e1f1 e1d2 e1e2 e1f2"},
      // Black: first direction -9 (a1), then -7 (c1, a knight), then the push.
      {"4k3/8/8/8/8/8/1p6/R1N1K3 b - - 0 1", "b2a1q b2c1q b2b1q",
       "b2a1r b2a1b b2a1n b2c1r b2c1b b2c1n b2b1r b2b1b b2b1n e8d7 e8e7 e8f7 e8d8 e8f8",
       "b2a1q b2a1r b2a1b b2a1n b2c1q b2c1r b2c1b b2c1n b2b1q b2b1r b2b1b b2b1n "
       "e8d7 e8e7 e8f7 e8d8 e8f8"},
  };
  for (const PromotionCase &c : cases) {
    SCOPED_TRACE(c.fen);
    auto t = setup(c.fen);
    EXPECT_EQ(gen_text(&t->pos, generate_captures), c.captures);
    EXPECT_EQ(gen_text(&t->pos, generate_quiets), c.quiets);
    EXPECT_EQ(gen_text(&t->pos, generate_non_evasions), c.non_evasions);
  }
}

TEST(MoveGen, EvasionPromotionsAndKingFirst) {
  // Rook h8 checks along rank 8: the king moves first (not along the rank),
  // then the blocking push with all four pieces.
  auto t = setup("K6r/1P6/8/8/8/8/8/4k3 w - - 0 1");
  EXPECT_EQ(gen_text(&t->pos, generate_evasions), "a8a7 b7b8q b7b8r b7b8b b7b8n");
  EXPECT_EQ(gen_text(&t->pos, generate_legal), "a8a7 b7b8q b7b8r b7b8b b7b8n");
}

TEST(MoveGen, QuietCheckKnightPromotion) {
  auto checks = setup("8/4P3/3k4/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(gen_text(&checks->pos, generate_quiet_checks), "e7e8n");
  auto none = setup("8/4P3/8/8/8/8/8/k3K3 w - - 0 1");
  EXPECT_EQ(gen_text(&none->pos, generate_quiet_checks), "");
  // Knight promotion by capture (d8) checks c6... only when the knight attacks.
  auto capture = setup("3r4/4P3/2k5/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(gen_text(&capture->pos, generate_quiet_checks), "e7d8n");
}

// --- castling -------------------------------------------------------------------

struct CastlingCase {
  const char *fen;
  int chess960;
  const char *move;  // UCI text under the case's rule set
  bool generated;
};

TEST(MoveGen, CastlingThroughAttackedSquares) {
  const CastlingCase cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0, "e1g1", true},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0, "e1c1", true},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", 0, "e8g8", true},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", 0, "e8c8", true},
      {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", 0, "e1g1", false},  // f1 attacked
      {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", 0, "e1c1", true},
      {"4k3/8/8/8/8/7n/8/R3K2R w KQ - 0 1", 0, "e1g1", false},  // g1 attacked
      {"4k3/8/8/8/8/7n/8/R3K2R w KQ - 0 1", 0, "e1c1", true},
      {"4k3/8/8/8/8/2n5/8/R3K2R w KQ - 0 1", 0, "e1c1", false},  // d1 attacked
      {"4k3/8/8/8/8/2n5/8/R3K2R w KQ - 0 1", 0, "e1g1", true},
      {"4k3/8/8/8/8/b7/8/R3K2R w KQ - 0 1", 0, "e1c1", false},   // c1 attacked
      {"4k3/8/8/8/8/n7/8/R3K2R w KQ - 0 1", 0, "e1c1", true},    // only b1 attacked
      {"4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", 0, "e1g1", false},  // in check
      {"4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", 0, "e1c1", false},
      {"4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1", 0, "e1g1", false},  // path occupied
      {"4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1", 0, "e1c1", false},
      // A king set up on b1: only c1 is walked, towards the king.
      {"4k3/8/8/8/8/8/8/RK6 w Q - 0 1", 0, "b1c1", true},
      // Chess960: the rook leaving b1 would expose c1 to the a1 rook.
      {"4k3/8/8/8/8/8/8/rR3K2 w B - 0 1", 1, "f1b1", false},
      {"4k3/8/8/8/8/8/7r/1R3K2 w B - 0 1", 1, "f1b1", true},
      // Chess960: every square the king crosses (c1..g1) must be safe.
      {"4r1k1/8/8/8/8/8/8/1K5R w H - 0 1", 1, "b1h1", false},
      {"6k1/8/8/8/8/8/8/1K5R w H - 0 1", 1, "b1h1", true},
      // Chess960: squares only the rook crosses may be attacked.
      {"1r4k1/8/8/8/8/8/8/R3K3 w A - 0 1", 1, "e1a1", true},
  };
  for (const CastlingCase &c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    auto t = setup(c.fen, c.chess960);
    EXPECT_EQ(find_move(&t->pos, c.move) != 0, c.generated);
    if (!t->pos.state->checkers) {
      bool in_quiets = false;
      for (Move m : gen_moves(&t->pos, generate_quiets))
        if (type_of_m(m) == CASTLING && move_text(&t->pos, m) == c.move) in_quiets = true;
      EXPECT_EQ(in_quiets, c.generated);
    }
  }
}

struct CastlingPlayCase {
  const char *fen;
  const char *move;
  const char *after;
};

TEST(MakeMove, Chess960CastlingDestinations) {
  const CastlingPlayCase cases[] = {
      // King already on its destination.
      {"4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
      // Rook on the king's destination; both white rights go.
      {"r3k2r/8/8/8/8/8/8/R3K1R1 w GAha - 0 1", "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1"},
      // Rook already on its destination.
      {"4k3/8/8/8/8/8/8/3RK3 w D - 0 1", "e1d1", "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
      // King on the queen-side destination.
      {"4k3/8/8/8/8/8/8/R1K5 w A - 0 1", "c1a1", "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
      // Black, rook on the king's destination (queen side).
      {"2rk4/8/8/8/8/8/8/4K3 b c - 0 1", "d8c8", "2kr4/8/8/8/8/8/8/4K3 w - - 1 1"},
  };
  for (const CastlingPlayCase &c : cases) {
    SCOPED_TRACE(c.fen);
    auto t = setup(c.fen, 1);
    Move m = find_move(&t->pos, c.move);
    ASSERT_NE(m, 0u);
    EXPECT_EQ(type_of_m(m), CASTLING);
    Pos before;
    memcpy((void *)&before, (const void *)&t->pos, sizeof(Pos));
    play(&t->pos, m);
    EXPECT_EQ(fen_of(&t->pos), c.after);
    undo_move(&t->pos, m);
    EXPECT_EQ(memcmp(before.by_type, t->pos.by_type, sizeof before.by_type), 0);
    EXPECT_EQ(memcmp(before.board, t->pos.board, sizeof before.board), 0);
    EXPECT_EQ(fen_of(&t->pos), fen_of(&before));
  }
}

// --- evasions, double check, discovered checks ---------------------------------------

TEST(MoveGen, EnPassantEvasions) {
  // d7d5 checks the king on e4 directly: e5xd6 takes the checker.
  auto direct = setup("4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1");
  ASSERT_EQ(direct->pos.state->ep_square, SQ_D6);
  EXPECT_NE(find_move(&direct->pos, "e5d6"), 0u);
  std::vector<Move> ev = gen_moves(&direct->pos, generate_evasions);
  EXPECT_TRUE(contains(ev, make_special(ENPASSANT, SQ_E5, SQ_D6, KNIGHT)));
  // e7e5 uncovers the bishop on d8: taking en passant does not help.
  auto discovered = setup("3bk3/8/8/3Pp3/7K/8/8/8 w - e6 0 1");
  ASSERT_EQ(discovered->pos.state->ep_square, SQ_E6);
  ev = gen_moves(&discovered->pos, generate_evasions);
  EXPECT_FALSE(contains(ev, make_special(ENPASSANT, SQ_D5, SQ_E6, KNIGHT)));
  EXPECT_EQ(gen_text(&discovered->pos, generate_legal), "h4g3 h4h3 h4g4 h4h5");
}

TEST(MoveGen, EnPassantExposingTheKingIsIllegal) {
  auto t = setup("4k3/8/8/KPp4r/8/8/8/8 w - c6 0 1");
  Move ep = make_special(ENPASSANT, SQ_B5, SQ_C6, KNIGHT);
  ASSERT_TRUE(contains(gen_moves(&t->pos, generate_non_evasions), ep));
  EXPECT_TRUE(is_pseudo_legal(&t->pos, ep));
  EXPECT_FALSE(is_legal(&t->pos, ep));
  EXPECT_EQ(find_move(&t->pos, "b5c6"), 0u);
}

TEST(MoveGen, DoubleCheckOnlyKingMoves) {
  // Rook e8 and bishop b4 both check; the c2 knight could take b4 otherwise.
  auto t = setup("4r1k1/8/8/8/1b6/8/2N5/4K3 w - - 0 1");
  ASSERT_EQ(popcount(t->pos.state->checkers), 2);
  EXPECT_EQ(gen_text(&t->pos, generate_evasions), "e1d1 e1f1 e1f2");
  EXPECT_EQ(gen_text(&t->pos, generate_legal), "e1d1 e1f1 e1f2");
  EXPECT_FALSE(is_pseudo_legal(&t->pos, make_move(SQ_C2, SQ_B4)));
  // Single check by the rook only: captures and blocks are generated too.
  auto single = setup("4r1k1/8/8/8/8/8/2N5/4K3 w - - 0 1");
  EXPECT_EQ(gen_text(&single->pos, generate_legal), "e1d1 e1f1 e1d2 e1f2 c2e3");
}

TEST(MoveGen, DiscoveredChecks) {
  // Knight d4 shields g7 from the b2 bishop: every knight move checks.
  auto knight = setup("8/6k1/8/8/3N4/8/1B6/4K3 w - - 0 1");
  EXPECT_EQ(gen_text(&knight->pos, generate_quiet_checks),
            "d4c2 d4e2 d4b3 d4f3 d4b5 d4f5 d4c6 d4e6");
  // King e4 shields e8 from the e1 rook: king moves off every line of e8.
  auto king = setup("4k3/8/8/8/4K3/8/8/4R3 w - - 0 1");
  EXPECT_EQ(gen_text(&king->pos, generate_quiet_checks), "e4d3 e4f3 e4d4 e4f4 e4d5 e4f5");
  // Pawn c4 shields h4 from the a4 rook.
  auto pawn = setup("8/8/8/8/R1P4k/8/8/4K3 w - - 0 1");
  EXPECT_EQ(gen_text(&pawn->pos, generate_quiet_checks), "c4c5");
  for (auto *t : {knight.get(), king.get(), pawn.get()})
    for (Move m : gen_moves(&t->pos, generate_quiet_checks))
      EXPECT_TRUE(gives_check(&t->pos, t->pos.state, m)) << move_text(&t->pos, m);
}

TEST(MoveGen, CastlingChecks) {
  // The rook lands on f1 with the black king on f8.
  auto t = setup("5k2/8/8/8/8/8/8/4K2R w K - 0 1");
  Move oo = find_move(&t->pos, "e1g1");
  ASSERT_NE(oo, 0u);
  EXPECT_TRUE(gives_check_special(&t->pos, t->pos.state, oo));
  EXPECT_EQ(gen_text(&t->pos, generate_quiet_checks), "h1f1 h1h8 e1g1");
  // Chess960: king c1 and rook d1 castle king side; the rook on f1 then sees
  // the a1 king along the emptied back rank.
  auto c960 = setup("8/8/8/8/8/8/8/k1KR4 w D - 0 1", 1);
  Move m = find_move(&c960->pos, "c1d1");
  ASSERT_NE(m, 0u);
  EXPECT_TRUE(gives_check(&c960->pos, c960->pos.state, m));
  EXPECT_TRUE(contains(gen_moves(&c960->pos, generate_quiet_checks), m));
  play(&c960->pos, m);
  EXPECT_NE(c960->pos.state->checkers, 0u);
}

// --- legality ---------------------------------------------------------------------

TEST(Legality, PinsAndPseudoLegality) {
  auto rook = setup("4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1");
  EXPECT_TRUE(is_legal(&rook->pos, make_move(SQ_E2, SQ_E5)));
  EXPECT_TRUE(is_legal(&rook->pos, make_move(SQ_E2, SQ_E7)));
  EXPECT_FALSE(is_legal(&rook->pos, make_move(SQ_E2, SQ_D2)));
  auto knight = setup("4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1");
  EXPECT_FALSE(is_legal(&knight->pos, make_move(SQ_E2, SQ_C3)));
  // The pinned knight's moves come first; the king moves from the end of the
  // list fill their places.
  EXPECT_EQ(gen_text(&knight->pos, generate_legal), "e1f2 e1d2 e1f1 e1d1");

  auto promo = setup("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_FALSE(is_pseudo_legal(&promo->pos, make_move(SQ_B7, SQ_B8)));  // must promote
  EXPECT_TRUE(is_pseudo_legal(&promo->pos, make_special(PROMOTION, SQ_B7, SQ_B8, QUEEN)));
  EXPECT_FALSE(is_pseudo_legal(&promo->pos, make_special(PROMOTION, SQ_E1, SQ_E2, QUEEN)));

  auto check = setup("4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1");
  EXPECT_FALSE(is_pseudo_legal(&check->pos, make_special(CASTLING, SQ_E1, SQ_H1, KNIGHT)));
  auto free_ = setup("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1");
  EXPECT_TRUE(is_pseudo_legal(&free_->pos, make_special(CASTLING, SQ_E1, SQ_H1, KNIGHT)));
  EXPECT_TRUE(is_pseudo_legal(&free_->pos, make_special(CASTLING, SQ_E1, SQ_A1, KNIGHT)));
  EXPECT_FALSE(is_pseudo_legal(&free_->pos, make_special(CASTLING, SQ_E1, SQ_G1, KNIGHT)));
  EXPECT_FALSE(is_pseudo_legal(&free_->pos, make_move(SQ_E2, SQ_E3)));  // empty origin
  EXPECT_FALSE(is_pseudo_legal(&free_->pos, make_move(SQ_E8, SQ_E7)));  // their piece
  EXPECT_FALSE(is_pseudo_legal(&free_->pos, make_move(SQ_A1, SQ_H1)));  // own piece

  // In check by a rook: the king may not step back along the line.
  auto line = setup("4r1k1/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_FALSE(is_pseudo_legal(&line->pos, make_move(SQ_E1, SQ_E2)));
  EXPECT_TRUE(is_pseudo_legal(&line->pos, make_move(SQ_E1, SQ_D1)));
}

struct CaptureCase {
  const char *fen;
  const char *move;
  bool capture, capture_or_promotion;
};

TEST(Legality, CaptureTests) {
  const CaptureCase cases[] = {
      {"4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3d5", true, true},
      {"4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3e4", false, false},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", true, true},   // en passant
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", false, false},    // king takes own rook
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8n", false, true},  // quiet promotion
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8r", true, true},
  };
  for (const CaptureCase &c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    auto t = setup(c.fen);
    Move m = find_move(&t->pos, c.move);
    ASSERT_NE(m, 0u);
    EXPECT_EQ(is_capture(&t->pos, m) != 0, c.capture);
    EXPECT_EQ(is_capture_or_promotion(&t->pos, m) != 0, c.capture_or_promotion);
  }
}

// --- UCI text ---------------------------------------------------------------------

TEST(MoveText, Forms) {
  char buf[UCI_MOVE_BUF];
  EXPECT_STREQ(uci_move(buf, MOVE_NONE, 0), "(none)");
  EXPECT_STREQ(uci_move(buf, NULL_MOVE, 0), "0000");
  Move oo = make_special(CASTLING, SQ_E1, SQ_H1, KNIGHT);
  Move ooo = make_special(CASTLING, SQ_E8, SQ_A8, KNIGHT);
  EXPECT_STREQ(uci_move(buf, oo, 0), "e1g1");
  EXPECT_STREQ(uci_move(buf, oo, 1), "e1h1");
  EXPECT_STREQ(uci_move(buf, ooo, 0), "e8c8");
  EXPECT_STREQ(uci_move(buf, ooo, 1), "e8a8");
  EXPECT_STREQ(uci_move(buf, make_special(PROMOTION, SQ_A7, SQ_A8, KNIGHT), 0), "a7a8n");
  EXPECT_STREQ(uci_move(buf, make_special(PROMOTION, SQ_B2, SQ_C1, QUEEN), 0), "b2c1q");
  EXPECT_STREQ(uci_move(buf, make_special(ENPASSANT, SQ_E5, SQ_D6, KNIGHT), 0), "e5d6");
}

// --- static exchange ----------------------------------------------------------------

struct SeeCase {
  const char *fen;
  const char *move;
  int threshold;
  bool result;
};

TEST(StaticExchange, Thresholds) {
  const SeeCase cases[] = {
      // Knight takes a pawn defended by a pawn: 188 - 753 = -565.
      {"4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3d5", 0, false},
      {"4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3d5", -564, false},
      {"4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3d5", -565, true},
      {"4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1", "c3d5", -2000, true},
      // Queen takes an undefended pawn.
      {"4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 188, true},
      {"4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 189, false},
      // Rook takes a knight defended only by a pawn pinned to its king.
      {"2k5/8/4p3/3n4/8/7B/8/3RK3 w - - 0 1", "d1d5", 0, true},
      {"2k5/8/4p3/3n4/8/7B/8/3RK3 w - - 0 1", "d1d5", 753, true},
      {"2k5/8/4p3/3n4/8/7B/8/3RK3 w - - 0 1", "d1d5", 754, false},
      {"2k5/8/4p3/3n4/8/8/8/3RK3 w - - 0 1", "d1d5", 0, false},  // no pin
      // A king capture passes whenever the captured value reaches the threshold.
      {"4k3/8/8/2p5/3p4/4K3/8/8 w - - 0 1", "e3d4", 188, true},
      {"4k3/8/8/2p5/3p4/4K3/8/8 w - - 0 1", "e3d4", 189, false},
      // Queen takes a pawn defended only by the king...
      {"8/8/4k3/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 0, false},
      // ...unless another piece also attacks the square, directly or by x-ray.
      {"8/8/4k3/R2p4/8/8/8/3QK3 w - - 0 1", "d1d5", 0, true},
      {"8/8/4k3/3p4/8/3Q4/8/3RK3 w - - 0 1", "d3d5", 0, true},
      // Castling: threshold 0 or below.
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, true},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, false},
      // En passant wins a pawn.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 188, true},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 189, false},
      // Quiet move onto a square attacked by a pawn.
      {"4k3/8/2p5/8/8/8/8/3QK3 w - - 0 1", "d1d5", 0, false},
      {"4k3/8/2p5/8/8/8/8/3QK3 w - - 0 1", "d1d4", 0, true},
  };
  for (const SeeCase &c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move + " " + std::to_string(c.threshold));
    auto t = setup(c.fen);
    Move m = 0;  // pseudo-legal: the king capture into a defended square
    for (Move g : gen_moves(&t->pos, generate_non_evasions))
      if (move_text(&t->pos, g) == c.move) m = g;
    ASSERT_NE(m, 0u);
    EXPECT_EQ(see_test(&t->pos, m, c.threshold) != 0, c.result);
  }
}

// --- make/unmake, null move and draws ---------------------------------------------------

TEST(MakeMove, EnPassantSquareOnlyWhenCapturable) {
  auto t = setup(StartFEN);
  play(&t->pos, find_move(&t->pos, "e2e4"));
  EXPECT_EQ(t->pos.state->ep_square, 0);
  play(&t->pos, find_move(&t->pos, "c7c5"));
  EXPECT_EQ(t->pos.state->ep_square, 0);
  play(&t->pos, find_move(&t->pos, "e4e5"));
  play(&t->pos, find_move(&t->pos, "d7d5"));
  EXPECT_EQ(t->pos.state->ep_square, SQ_D6);
  EXPECT_EQ(t->pos.state->halfmove_clock, 0);
  EXPECT_EQ(t->pos.state->reversible_plies, 0);
  play(&t->pos, find_move(&t->pos, "g1f3"));
  EXPECT_EQ(t->pos.state->halfmove_clock, 1);
  EXPECT_EQ(t->pos.state->reversible_plies, 1);
}

TEST(MakeMove, NullMove) {
  auto t = setup("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3");
  ASSERT_EQ(t->pos.state->ep_square, SQ_D6);
  play(&t->pos, find_move(&t->pos, "g1f3"));  // ep square gone, clocks 1
  play(&t->pos, find_move(&t->pos, "g8f6"));
  State *before = t->pos.state;
  Key key = before->key;
  do_null_move(&t->pos);
  EXPECT_EQ(t->pos.state, before + 1);
  EXPECT_EQ(t->pos.state->key, key ^ zob.side);
  EXPECT_EQ(t->pos.state->halfmove_clock, 3);
  EXPECT_EQ(t->pos.state->reversible_plies, 0);
  EXPECT_EQ(stm(&t->pos), BLACK);
  // The check information is that of black to move.
  auto scratch = setup(fen_of(&t->pos).c_str());
  EXPECT_EQ(t->pos.state->key, scratch->pos.state->key);
  EXPECT_EQ(memcmp(t->pos.state->check_squares, scratch->pos.state->check_squares,
                   sizeof scratch->pos.state->check_squares),
            0);
  EXPECT_EQ(t->pos.state->their_king_square, scratch->pos.state->their_king_square);
  undo_null_move(&t->pos);
  EXPECT_EQ(t->pos.state, before);
  EXPECT_EQ(stm(&t->pos), WHITE);

  // A null move clears the en-passant square and its key.
  auto ep = setup("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3");
  do_null_move(&ep->pos);
  EXPECT_EQ(ep->pos.state->ep_square, 0);
  auto ep_scratch = setup("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3");
  EXPECT_EQ(ep->pos.state->key, ep_scratch->pos.state->key);
}

TEST(MakeMove, KeyAfterQuietMove) {
  auto t = setup(StartFEN);
  Move m = find_move(&t->pos, "g1f3");
  Key k = key_after(&t->pos, m);
  play(&t->pos, m);
  EXPECT_EQ(k, t->pos.state->key);
}

TEST(Draws, RepetitionWithinTheSearch) {
  auto t = setup(StartFEN);
  const char *line[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int i = 0; i < 4; i++) {
    EXPECT_FALSE(is_draw(&t->pos)) << i;
    play(&t->pos, find_move(&t->pos, line[i]));
  }
  EXPECT_EQ(t->pos.state->reversible_plies, 4);
  EXPECT_TRUE(is_draw(&t->pos));
  // A null move closes the window: the start position recurs 4 plies back,
  // but reversible_plies is 0 after the second null move.
  auto n = setup(StartFEN);
  Key start = n->pos.state->key;
  play(&n->pos, find_move(&n->pos, "g1f3"));
  do_null_move(&n->pos);
  play(&n->pos, find_move(&n->pos, "f3g1"));
  do_null_move(&n->pos);
  EXPECT_EQ(n->pos.state->key, start);
  EXPECT_EQ(n->pos.state->reversible_plies, 0);
  EXPECT_FALSE(is_draw(&n->pos));
}

struct FiftyCase {
  const char *fen;
  bool draw;
};

TEST(Draws, FiftyMoveRule) {
  const FiftyCase cases[] = {
      {"7k/8/8/8/8/8/8/K5Q1 w - - 100 80", true},  // not in check
      {"7k/8/8/8/8/8/8/K5Q1 w - - 99 80", false},
      {"7k/8/8/8/8/8/8/K6Q b - - 100 80", true},     // in check, can escape
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false},  // checkmated
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 101 80", false},
  };
  for (const FiftyCase &c : cases) {
    SCOPED_TRACE(c.fen);
    auto t = setup(c.fen);
    EXPECT_EQ(is_draw(&t->pos) != 0, c.draw);
  }
  // Checkmate delivered on the hundredth ply is not a draw; a quiet move is.
  auto mate = setup("7k/8/6K1/8/8/8/8/1Q6 w - - 99 80");
  Move m = find_move(&mate->pos, "b1b8");
  play(&mate->pos, m);
  EXPECT_EQ(mate->pos.state->halfmove_clock, 100);
  EXPECT_NE(mate->pos.state->checkers, 0u);
  EXPECT_FALSE(is_draw(&mate->pos));
  undo_move(&mate->pos, m);
  play(&mate->pos, find_move(&mate->pos, "b1c2"));
  EXPECT_TRUE(is_draw(&mate->pos));
}

// --- randomized incremental state ---------------------------------------------------------

// Fields pos_set derives that do_move must reproduce incrementally.
void expect_same_state(const Pos *inc, const Pos *ref, const std::string &where) {
  const State *a = inc->state, *b = ref->state;
  SCOPED_TRACE(where);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->pawn_key, b->pawn_key);
  EXPECT_EQ(a->material_key, b->material_key);
  EXPECT_EQ(a->psq, b->psq);
  EXPECT_EQ(a->non_pawn_material_both, b->non_pawn_material_both);
  EXPECT_EQ(a->castling_rights, b->castling_rights);
  EXPECT_EQ(a->ep_square, b->ep_square);
  EXPECT_EQ(a->halfmove_clock, b->halfmove_clock);
  EXPECT_EQ(a->checkers, b->checkers);
  EXPECT_EQ(memcmp(a->blockers, b->blockers, sizeof a->blockers), 0);
  EXPECT_EQ(memcmp(a->pinners, b->pinners, sizeof a->pinners), 0);
  for (int pt = PAWN; pt <= KING; pt++) EXPECT_EQ(a->check_squares[pt], b->check_squares[pt]) << pt;
  EXPECT_EQ(a->their_king_square, b->their_king_square);
  EXPECT_EQ(memcmp(inc->by_type, ref->by_type, sizeof inc->by_type), 0);
  EXPECT_EQ(memcmp(inc->by_color, ref->by_color, sizeof inc->by_color), 0);
  EXPECT_EQ(inc->side_to_move, ref->side_to_move);
  EXPECT_EQ(memcmp(inc->board, ref->board, sizeof inc->board), 0);
  EXPECT_EQ(memcmp(inc->piece_count, ref->piece_count, sizeof inc->piece_count), 0);
  // The remaining castling geometry only matters while a right is held.
  for (int right = 1; right <= 8; right <<= 1)
    if (b->castling_rights & right) {
      EXPECT_EQ(inc->castling_rook_square[right], ref->castling_rook_square[right]);
      EXPECT_EQ(inc->castling_path[right], ref->castling_path[right]);
    }
}

// Piece lists hold each code's squares (in any order), free slots hold 64,
// and piece_index points back from every occupied square.
void expect_piece_lists(const Pos *pos, const std::string &where) {
  SCOPED_TRACE(where);
  for (int pc = 0; pc < 16; pc++) {
    int n = piece_count_of(pos, pc);
    ASSERT_GE(n, 0);
    std::set<int> listed, on_board;
    for (int i = 0; i < 16; i++) {
      int sq = pos->piece_list[16 * pc + i];
      if (i < n) {
        listed.insert(sq);
        ASSERT_LT(sq, 64);
        EXPECT_EQ(pos->piece_index[sq], 16 * pc + i);
      } else
        EXPECT_EQ(sq, SQ_NONE);
    }
    for (int s = 0; s < 64; s++)
      if (pc && pos->board[s] == pc) on_board.insert(s);
    if (pc) {
      EXPECT_EQ(listed, on_board) << "piece " << pc;
    }
  }
}

void expect_restored(const Pos *pos, const Pos *before, const State *st_before, Move m,
                     const std::string &where) {
  SCOPED_TRACE(where + " undo");
  EXPECT_EQ(pos->state, before->state);
  EXPECT_EQ(memcmp((const void *)pos->state, (const void *)st_before, sizeof(State)), 0);
  size_t lists = offsetof(Pos, piece_list), after_lists = offsetof(Pos, castling_rights_mask);
  EXPECT_EQ(memcmp((const void *)pos, (const void *)before, lists), 0);
  EXPECT_EQ(memcmp((const char *)pos + after_lists, (const char *)before + after_lists,
                   sizeof(Pos) - after_lists),
            0);
  expect_piece_lists(pos, where);
  // Captures, castling and promotions re-append pieces; every other move keeps
  // the list order exactly.
  if (!is_capture(before, m) && type_of_m(m) == NORMAL) {
    EXPECT_EQ(memcmp(pos->piece_list, before->piece_list, sizeof pos->piece_list), 0);
    for (int s = 0; s < 64; s++) {
      if (pos->board[s]) {
        EXPECT_EQ(pos->piece_index[s], before->piece_index[s]);
      }
    }
  }
}

// True when the last move left the mover's king attacked.
bool mover_in_check(const Pos *pos) {
  Color mover = stm(pos) ^ 1;
  return attackers_to(pos, king_square(pos, mover)) & pieces_c(pos, stm(pos));
}

void check_position(TestPos *t, uint64_t *seed, int *checked) {
  Pos *pos = &t->pos;
  std::string fen = fen_of(pos);
  bool in_check = pos->state->checkers != 0;
  std::vector<Move> pseudo = gen_moves(pos, in_check ? generate_evasions : generate_non_evasions);
  std::vector<Move> legal = gen_moves(pos, generate_legal);
  std::set<Move> legal_set(legal.begin(), legal.end());
  ASSERT_EQ(legal_set.size(), legal.size()) << fen;
  // The legal list is the pseudo-legal one filtered in place, an illegal entry
  // giving way to the last one, which is tested in its turn: the root order
  // and the picker's ties depend on exactly this order.
  std::vector<Move> filtered = pseudo;
  for (size_t i = 0; i < filtered.size();)
    if (is_legal(pos, filtered[i]))
      i++;
    else {
      filtered[i] = filtered.back();
      filtered.pop_back();
    }
  EXPECT_EQ(filtered, legal) << fen;

  // Each pseudo-legal move: legality against the board after making it.
  for (Move m : pseudo) {
    // (Snapshot per move: undoing a capture re-appends the piece to its list.)
    Pos before;
    State st_before;
    memcpy((void *)&before, (const void *)pos, sizeof(Pos));
    memcpy((void *)&st_before, (const void *)pos->state, sizeof(State));
    std::string where = fen + " " + move_text(pos, m);
    bool legal_now = is_legal(pos, m);
    // In check, is_pseudo_legal already refuses king moves into attacks.
    if (in_check && from_sq(m) == king_square(pos, stm(pos)))
      EXPECT_EQ(is_pseudo_legal(pos, m) != 0, legal_now) << where;
    else
      EXPECT_TRUE(is_pseudo_legal(pos, m)) << where;
    EXPECT_EQ(legal_set.count(m) == 1, legal_now) << where;
    int gc = legal_now ? gives_check(pos, pos->state, m) : 0;
    bool quiet_normal = type_of_m(m) == NORMAL && !piece_on(pos, to_sq(m));
    Key predicted = key_after(pos, m);
    bool rights_kept = !(pos->state->castling_rights & (pos->castling_rights_mask[from_sq(m)] |
                                                        pos->castling_rights_mask[to_sq(m)]));
    do_move(pos, m, gc);
    EXPECT_EQ(mover_in_check(pos), !legal_now) << where;
    if (legal_now) {
      EXPECT_EQ(gc != 0,
                (attackers_to(pos, king_square(pos, stm(pos))) & pieces_c(pos, stm(pos) ^ 1)) != 0)
          << where;
      if (quiet_normal && !before.state->ep_square && !pos->state->ep_square && rights_kept) {
        EXPECT_EQ(predicted, pos->state->key) << where;
      }
      State ref_st[2];
      Pos ref;
      pos_setup(&ref, ref_st, 2, 1, nullptr, fen_of(pos).c_str(), pos->chess960);
      expect_same_state(pos, &ref, where);
      expect_piece_lists(pos, where);
      (*checked)++;
    }
    undo_move(pos, m);
    expect_restored(pos, &before, &st_before, m, where);
  }

  // Generator relations when not in check.
  if (!in_check) {
    std::vector<Move> caps = gen_moves(pos, generate_captures);
    std::vector<Move> quiets = gen_moves(pos, generate_quiets);
    std::multiset<Move> both(caps.begin(), caps.end());
    both.insert(quiets.begin(), quiets.end());
    EXPECT_EQ(both, std::multiset<Move>(pseudo.begin(), pseudo.end())) << fen;
    for (Move m : caps)
      EXPECT_TRUE(is_capture(pos, m) || promotion_type(m) == QUEEN) << fen << move_text(pos, m);
    for (Move m : quiets)
      EXPECT_TRUE(type_of_m(m) == PROMOTION ? promotion_type(m) != QUEEN : !is_capture(pos, m))
          << fen << move_text(pos, m);
    // Quiet checks: checking moves only, and every checking quiet non-promotion.
    std::vector<Move> qc = gen_moves(pos, generate_quiet_checks);
    std::set<Move> qc_set(qc.begin(), qc.end());
    EXPECT_EQ(qc_set.size(), qc.size()) << fen;
    // (A piece that may uncover a check is generated with all its quiet moves,
    // even along the line it shields; the king leaves every line of ek.)
    Bitboard dc = pos->state->blockers[stm(pos) ^ 1] & pieces_c(pos, stm(pos));
    Square ksq = king_square(pos, stm(pos));
    for (Move m : qc) {
      EXPECT_TRUE(contains(pseudo, m)) << fen << " " << move_text(pos, m);
      EXPECT_TRUE(type_of_m(m) != PROMOTION || promotion_type(m) == KNIGHT);
      if (is_legal(pos, m) && !(dc & SquareBB[from_sq(m)])) {
        EXPECT_TRUE(gives_check(pos, pos->state, m)) << fen << " " << move_text(pos, m);
      }
    }
    for (Move m : legal)
      if (!is_capture(pos, m) && type_of_m(m) != PROMOTION && from_sq(m) != ksq &&
          gives_check(pos, pos->state, m)) {
        EXPECT_TRUE(qc_set.count(m)) << fen << " " << move_text(pos, m);
      }
  }

  // Random moves: is_pseudo_legal agrees with the generators.
  Bitboard own = pieces_c(pos, stm(pos));
  for (int i = 0; i < 60; i++) {
    uint64_t r = prng_rand(seed);
    Square from = (r & 1) ? (Square)((r >> 1) & 63) : -1;
    if (from < 0) {
      Bitboard b = own;
      for (int k = (int)((r >> 8) % popcount(own)); k > 0; k--) b &= b - 1;
      from = lsb(b);
    }
    Square to = (Square)((r >> 16) & 63);
    int type = (int)((r >> 24) & 3) << 14;
    int promo = (r >> 26) & 3;
    if (type != PROMOTION && ((r >> 28) & 7)) promo = 0;  // mostly well-formed
    Move m = (Move)(to | (from << 6) | type | (promo << 12));
    bool expected = contains(pseudo, m);
    if (in_check && from == king_square(pos, stm(pos)) && type == NORMAL)
      expected = expected && is_legal(pos, m);
    EXPECT_EQ(is_pseudo_legal(pos, m) != 0, expected)
        << fen << " " << move_text(pos, m) << " " << m;
  }

  // Exchange tests are monotonic in the threshold.
  for (Move m : legal) {
    bool prev = true;
    for (int th = -2600; th <= 2600; th += 200) {
      bool now = see_test(pos, m, th);
      EXPECT_FALSE(now && !prev) << fen << " " << move_text(pos, m) << " " << th;
      prev = now;
    }
  }
}

std::vector<std::pair<std::string, int>> random_game_starts() {
  std::vector<std::pair<std::string, int>> v;
  const char *files[2] = {OSKEL_TEST_DATA "/perft/suite.epd",
                          OSKEL_TEST_DATA "/perft/chess960.epd"};
  for (int f = 0; f < 2; f++) {
    FILE *in = fopen(files[f], "r");
    if (!in) continue;
    char line[512];
    while (fgets(line, sizeof line, in)) {
      char *semi = strchr(line, ';');
      if (semi) *semi = 0;
      if (strlen(line) > 10) v.push_back({line, f});
    }
    fclose(in);
  }
  // Extra starts: promotions both ways, en passant and castling in one board.
  v.push_back({"r3k2r/1P4P1/8/2pP4/8/8/1p4p1/R3K2R w KQkq c6 0 1", 0});
  v.push_back({"r3k2r/1P4P1/8/8/2Pp4/8/1p4p1/R3K2R b KQkq c3 0 1", 0});
  return v;
}

TEST(IncrementalState, RandomGames) {
#ifdef OSKEL_SANITIZE_BUILD
  const int games_per_start = 1, max_plies = 40;
#else
  const int games_per_start = 2, max_plies = 160;
#endif
  auto starts = random_game_starts();
  ASSERT_GE(starts.size(), 60u);
  uint64_t seed = 20261222;
  int checked = 0;
  auto t = std::make_unique<TestPos>(StartFEN);
  for (auto &start : starts)
    for (int g = 0; g < games_per_start; g++) {
      t->set(start.first.c_str(), start.second);
      for (int ply = 0; ply < max_plies; ply++) {
        check_position(t.get(), &seed, &checked);
        if (HasFatalFailure() || ::testing::Test::HasFailure()) return;
        std::vector<Move> legal = gen_moves(&t->pos, generate_legal);
        if (legal.empty()) break;
        play(&t->pos, legal[prng_rand(&seed) % legal.size()]);
        if (t->pos.state - t->st > 280) break;
      }
    }
  EXPECT_GT(checked, 1000);
}

}  // namespace
