// Bitboard tables, keys, piece-square values, FEN input and output.
#include <gtest/gtest.h>

#include <string>

#include "board/position.h"
#include "board/psqt.h"
#include "uci/benchmark.h"
#include "uci/uci.h"

namespace {
// Checks the start-up tables and the records built by pos_setup, mostly against literal values;
// slider attacks are also recomputed by a slow walk. The environment runs engine_startup before
// the first test, because the tests read global tables without any set-up of their own. A TestPos
// parses one FEN into its own state array, after which a test reads the fields directly or prints
// the position back through pos_fen. For malformed text that skips validation,
// expect_board_forms_agree compares the three piece representations with each other.
struct BoardEnv : ::testing::Environment {
  void SetUp() override { engine_startup(); }
};
// The initialiser does the work: it registers the environment before main starts the tests. The
// framework takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new BoardEnv);

Bitboard bb(std::initializer_list<Square> squares) {
  Bitboard b = 0;
  for (Square s : squares) b |= 1ULL << s;
  return b;
}

// The state array sits beside the Pos so that both live equally long. pos_setup gets no move
// buffer, so these positions are for reading fields and not for generating moves.
struct TestPos {
  State st[4];
  Pos pos;
  TestPos(const char *fen, int chess960 = 0) { pos_setup(&pos, st, 4, 1, nullptr, fen, chess960); }
  std::string fen() {
    char buf[128];
    pos_fen(&pos, buf);
    return buf;
  }
};
}  // namespace

TEST(Bitboards, StepAttacksAndLines) {
  // Squares on the a- and h-file show that steps do not wrap round the board edge: a pawn on h2
  // attacks g3 alone.
  EXPECT_EQ(StepAttacksBB[W_PAWN][SQ_H2], bb({SQ_G3}));
  EXPECT_EQ(StepAttacksBB[B_PAWN][SQ_A7], bb({SQ_B6}));
  EXPECT_EQ(StepAttacksBB[W_KNIGHT][SQ_A1], bb({SQ_B3, SQ_C2}));
  EXPECT_EQ(StepAttacksBB[B_KNIGHT][SQ_A1], bb({SQ_B3, SQ_C2}));
  EXPECT_EQ(StepAttacksBB[W_KING][SQ_H8], bb({SQ_G8, SQ_G7, SQ_H7}));
  // Sliders have no entry here because their attacks depend on the occupancy.
  EXPECT_EQ(StepAttacksBB[W_BISHOP][SQ_D4], 0u);
  EXPECT_EQ(BetweenBB[SQ_A1][SQ_H8], bb({SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7}));
  EXPECT_EQ(BetweenBB[SQ_A1][SQ_B3], 0u);
  EXPECT_EQ(BetweenBB[SQ_A1][SQ_A2], 0u);
  EXPECT_EQ(BetweenBB[SQ_E4][SQ_E4], 0u);
  // A line runs to both board edges and includes its two squares, whereas BetweenBB leaves its end
  // squares out. Squares that share no line give an empty set in both tables.
  EXPECT_EQ(LineBB[SQ_C1][SQ_E3], bb({SQ_C1, SQ_D2, SQ_E3, SQ_F4, SQ_G5, SQ_H6}));
  EXPECT_EQ(LineBB[SQ_B1][SQ_B5], FileBB[FILE_B]);
  EXPECT_EQ(LineBB[SQ_A1][SQ_B3], 0u);
  // Ring index i holds the squares at distance i + 1, so index 6 from a1 is rank 8 plus the
  // h-file, and index 7 is empty because no two squares are 8 apart.
  EXPECT_EQ(popcount(DistanceRingBB[SQ_E4][0]), 8);
  EXPECT_EQ(DistanceRingBB[SQ_A1][6], RankBB[RANK_8] | FileBB[FILE_H]);
  EXPECT_EQ(DistanceRingBB[SQ_A1][7], 0u);
}

TEST(Bitboards, PawnMasks) {
  EXPECT_EQ(InFrontBB[WHITE][RANK_8], 0u);
  EXPECT_EQ(InFrontBB[BLACK][RANK_1], 0u);
  EXPECT_EQ(InFrontBB[WHITE][RANK_1], ~RankBB[RANK_1]);
  EXPECT_EQ(ForwardBB[WHITE][SQ_E6], bb({SQ_E7, SQ_E8}));
  EXPECT_EQ(PawnAttackSpan[BLACK][SQ_A3], bb({SQ_B2, SQ_B1}));
  EXPECT_EQ(PassedPawnMask[WHITE][SQ_H6], bb({SQ_G7, SQ_G8, SQ_H7, SQ_H8}));
  EXPECT_EQ(AdjacentFilesBB[FILE_A], FileBB[FILE_B]);
}

TEST(Bitboards, SliderAttacksMatchSlowWalk) {
  EXPECT_EQ(attacks_rook(SQ_A1, bb({SQ_A4, SQ_C1})), bb({SQ_A2, SQ_A3, SQ_A4, SQ_B1, SQ_C1}));
  // The slider's own square may be set in the occupancy without changing the result.
  EXPECT_EQ(attacks_rook(SQ_A1, bb({SQ_A1, SQ_A4, SQ_C1})),
            bb({SQ_A2, SQ_A3, SQ_A4, SQ_B1, SQ_C1}));
  // Every square under random occupancies against a direct walk: shared
  // table entries must hold the same set for every square using them.
  uint64_t seed = 12345;
  for (int i = 0; i < 2000; i++) {
    // Combining two random words with AND leaves about a quarter of the bits set, some 16 occupied
    // squares, so rays of many lengths occur.
    Bitboard occ = prng_rand(&seed) & prng_rand(&seed);
    for (Square s = 0; s < 64; s++) {
      for (int rook = 0; rook < 2; rook++) {
        const int *d = rook ? RookDeltas : BishopDeltas;
        Bitboard want = 0;
        // The distance test ends a ray at the board edge: from h1 (7), a step of +1 gives a2 (8),
        // which is 7 files away and not a neighbour.
        for (int k = 0; k < 4; k++)
          for (Square t = s + d[k]; t >= 0 && t < 64 && distance(t, t - d[k]) == 1; t += d[k]) {
            // The blocker is added before the walk stops, since an attack set includes the first
            // occupied square.
            want |= SquareBB[t];
            if (occ & SquareBB[t]) break;
          }
        ASSERT_EQ(rook ? attacks_rook(s, occ) : attacks_bishop(s, occ), want) << s;
      }
    }
  }
}

TEST(Bitboards, FixedMagicRows) {
  EXPECT_EQ(rook_init[SQ_A1].magic, 0x00280077ffebfffeULL);
  EXPECT_EQ(rook_init[SQ_H6].offset, 0u);
  EXPECT_EQ(bishop_init[SQ_E3].offset, 17u);
  EXPECT_EQ(bishop_init[SQ_H8].offset, 10186u);
}

TEST(Keys, StartPositionAndFirstDraws) {
  EXPECT_EQ(zob.piece_square[W_PAWN][SQ_A1], 0x083610FB1CD7C6A5ULL);
  EXPECT_EQ(zob.side, 0x4416F6191E3975A5ULL);
  EXPECT_EQ(zob.no_pawns, 0x0C6F19A61656271DULL);
  // The key of combined rights is the XOR of the single ones, and no rights contribute nothing.
  EXPECT_EQ(zob.castling[3], zob.castling[1] ^ zob.castling[2]);
  EXPECT_EQ(zob.castling[0], 0u);
  TestPos t(StartFEN);
  EXPECT_EQ(t.pos.state->key, 0xB4D30CD15A43432DULL);
  EXPECT_EQ(t.pos.state->pawn_key, 0x3E66C9E39CCB779EULL);
  EXPECT_EQ(t.pos.state->material_key, 0x8E03122281222820ULL);
  // Two knights, two bishops, two rooks and a queen: 2 * 753 + 2 * 814 + 2 * 1285 + 2513 = 8217.
  EXPECT_EQ(t.pos.state->non_pawn_material[WHITE], 8217);
  EXPECT_EQ(t.pos.state->non_pawn_material[BLACK], 8217);
  EXPECT_EQ(t.pos.state->psq, 0);
  TestPos e4("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  // The FEN names e3, but no black pawn stands on d4 or f4 to capture there, so the state keeps 0,
  // meaning no en passant square.
  EXPECT_EQ(e4.pos.state->ep_square, 0);
  EXPECT_EQ(e4.pos.state->key, 0x6BDFF9FE4592E7A4ULL);
}

TEST(PieceSquare, Values) {
  EXPECT_EQ(psqt[W_KING][SQ_E1], S(195, 84));
  // Black's values are White's negated on the vertically mirrored square, which is why the start
  // position sums to 0.
  EXPECT_EQ(psqt[B_KING][SQ_E8], S(-195, -84));
  EXPECT_EQ(psqt[W_KNIGHT][SQ_A1], S(609, 734));
  EXPECT_EQ(psqt[W_PAWN][SQ_D4], S(223, 245));
  EXPECT_EQ(psqt[B_PAWN][SQ_D5], S(-223, -245));
  // Both halves share one packed integer, so a negative half must not disturb the other when it is
  // read back.
  EXPECT_EQ(mg_value(S(-3, 7)), -3);
  EXPECT_EQ(eg_value(S(-3, 7)), 7);
  EXPECT_EQ(eg_value(S(5, -9)), -9);
  EXPECT_EQ(NonPawnPieceValue[B_ROOK], 1285u << 16);
  EXPECT_EQ(PieceValue[EG][B_QUEEN], 2648);
}

TEST(Fen, RoundTripOfBenchPositions) {
  for (const char *fen : Defaults) {
    TestPos t(fen);
    EXPECT_EQ(t.fen(), fen);
    EXPECT_EQ(fen_invalid_reason(fen, 0), nullptr) << fen;
  }
}

TEST(Fen, CastlingFields) {
  TestPos b1q("4k3/8/8/8/8/8/8/1R2K2R w KQ - 0 1");
  EXPECT_EQ(b1q.pos.castling_rook_square[WHITE_OOO], SQ_B1);
  // The king goes e1 to c1 and the rook b1 to d1. The path leaves out the squares they start from,
  // so b1 is not in it.
  EXPECT_EQ(b1q.pos.castling_path[WHITE_OOO], bb({SQ_C1, SQ_D1}));
  EXPECT_EQ(b1q.pos.castling_path[WHITE_OO], bb({SQ_F1, SQ_G1}));
  EXPECT_EQ(b1q.pos.castling_rights_mask[SQ_E1], WHITE_OO | WHITE_OOO);
  TestPos frc("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", 1);
  EXPECT_EQ(frc.pos.state->castling_rights, ANY_CASTLING);
  EXPECT_EQ(frc.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1");
  TestPos frc2("1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1", 1);
  EXPECT_EQ(frc2.fen(), "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1");
  // King on b1 with its rook on a1: the path spans the king's walk to c1.
  TestPos frc3("1k6/8/8/8/8/8/8/RK6 w A - 0 1", 1);
  EXPECT_EQ(frc3.pos.castling_path[WHITE_OOO], bb({SQ_C1, SQ_D1}));
}

TEST(Fen, MoveNumbers) {
  // The ply is 2 * (move - 1), plus 1 for Black: move 30 with Black to move gives 59. The largest
  // ply, 65535, prints as move 65535 / 2 + 1 = 32768.
  const struct {
    const char *fen;
    int ply;
    const char *tail;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", 0, " 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 1, " 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 7 30", 59, " 7 30"},
      {"4k3/8/8/8/8/8/8/4K3 w - -", 0, " 0 1"},
      // Counters beyond what the state holds are clamped, never wrapped.
      {"4k3/8/8/8/8/8/8/4K3 w - - 256 1", 0, " 255 1"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 99999 70000", 65535, " 255 32768"},
  };
  for (auto &c : cases) {
    TestPos t(c.fen);
    EXPECT_EQ(t.pos.game_ply, c.ply) << c.fen;
    std::string f = t.fen();
    EXPECT_EQ(f.substr(f.size() - strlen(c.tail)), c.tail) << c.fen;
  }
}

TEST(Fen, RejectsMalformedText) {
  // Some entries are well formed but impossible: the white rook on e7 attacks the black king with
  // White to move, and six knights beside eight pawns need promotions that no pawn has made.
  const char *bad[] = {
      "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "rnbqkbnr/pppppppp/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",
      "4k3/8/8/8/8/8/8/4KK2 w - - 0 1",
      "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",
      "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
      "4k3/8/8/8/8/8/8/p3K3 b - - 0 1",
      "4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1",
      "NNNNNNNN/NNNNNNNN/4k3/8/8/8/8/N3K3 b - - 0 1",
      "4k3/8/8/8/8/8/8/4K3 - - - 0 1",
      "4k3/8/8/8/8/8/8/4K3",
      "4kx2/8/8/8/8/8/8/4K3 w - - 0 1",
      "4k3/8/8/8/8/8/8/4K3  w - - 0 1",
      "4k3/8/8/8/8/8/8/4K3 white - - 0 1",
      "  8/8/8/8/8/8/8/QrkKQrrr b - - 0 1",
      "",
      // More promoted pieces than missing pawns (fifteen queens and a king).
      "k7/8/8/5QQQ/5QQQ/4Q1QQ/4QQ1Q/2K1QQQ1 w - - 0 1",
      "4k3/8/8/8/8/8/PPPPPPPP/NNN1KNNN w - - 0 1",
      "4k3/8/8/8/8/8/8/4K3 w - - -5 1",
      "4k3/8/8/8/8/8/8/4K3 w - - 0 -1",
  };
  for (const char *fen : bad) EXPECT_NE(fen_invalid_reason(fen, 0), nullptr) << fen;
  // Ten knights need every pawn promoted: still possible.
  EXPECT_EQ(fen_invalid_reason("NNNNNNNN/NN6/8/8/8/8/8/k1K5 w - - 0 1", 0), nullptr);
  // The padding makes this 150 characters long; the same FEN without it is accepted below.
  std::string longtext = std::string("4k3/8/8/8/8/8/8/4K3 w - - 0 1 ") + std::string(120, ' ');
  EXPECT_NE(fen_invalid_reason(longtext.c_str(), 0), nullptr);
  EXPECT_EQ(fen_invalid_reason("4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0), nullptr);
  EXPECT_EQ(fen_invalid_reason("  4k3/8/8/8/8/8/8/4K3 b - - 0 1", 0), nullptr);
  TestPos lead("  4k3/8/8/8/8/8/8/4K3 b - - 0 1");
  EXPECT_EQ(lead.fen(), "4k3/8/8/8/8/8/8/4K3 b - - 0 1");
  // Promoted pieces within the per-side limits are fine.
  EXPECT_EQ(fen_invalid_reason("QQQk4/8/8/8/8/8/8/4K3 b - - 0 1", 0), nullptr);
}

// The bitboards, the board array and the piece lists describe the same pieces.
void expect_board_forms_agree(const Pos *pos, const std::string &where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(pos->by_color[WHITE] & pos->by_color[BLACK], 0u);
  EXPECT_EQ(pos->by_color[WHITE] | pos->by_color[BLACK], pieces(pos));
  int listed = 0;
  for (Piece pc = 0; pc < 16; pc++) {
    const int n = piece_count_of(pos, pc);
    // Type codes 0 and 7 name no piece, so their counts must stay zero.
    if (type_of_p(pc) == NO_PIECE_TYPE || type_of_p(pc) == 7) {
      EXPECT_EQ(n, 0) << pc;
      continue;
    }
    ASSERT_GE(n, 0) << pc;
    // Each piece code owns 16 list slots. A limit of 15 pieces keeps at least one slot at SQ_NONE
    // to end the list.
    ASSERT_LE(n, 15) << pc;
    listed += n;
    for (int i = 0; i < 16; i++) {
      const int s = pos->piece_list[16 * pc + i];
      if (i >= n) {
        EXPECT_EQ(s, SQ_NONE) << pc;
        continue;
      }
      // This must stop the check on failure, because s indexes the board arrays next.
      ASSERT_LT(s, 64) << pc;
      EXPECT_EQ(pos->board[s], pc) << s;
      EXPECT_EQ(pos->piece_index[s], 16 * pc + i) << s;
      EXPECT_TRUE(pieces_cp(pos, color_of(pc), type_of_p(pc)) & SquareBB[s]) << s;
    }
  }
  for (int s = 0; s < 64; s++) EXPECT_EQ(pos->board[s] != 0, (pieces(pos) & SquareBB[s]) != 0) << s;
  // A square's single piece_index value can match only one list slot, so listed squares are
  // distinct. Equal totals therefore mean that no piece is missing from the lists.
  EXPECT_EQ(popcount(pieces(pos)), listed);
}

TEST(Fen, UncheckedTextStaysInsideTheRecord) {
  // pos_set must survive any text, even when the caller skipped validation:
  // pieces beyond the board, on a square already taken or past 15 of a kind
  // are dropped, and the record stays consistent.
  const struct {
    // Sixteen queens show the limit of 15 of a kind: the last one is dropped and h7 stays empty.
    // The pawn row has no slash, so only its first eight pawns land.
    const char *text, *placement;
  } cases[] = {
      {"99999999/////////////kkkkkkkkkkkkkkkkkkkk", "8/8/8/8/8/8/8/8"},
      {"K7K7K7K7K7K7K7K7K7K7K7K7K7K7K7K7K7", "K7/8/8/8/8/8/8/8"},
      {"PPPPPPPPPPPPPPPPPPPPPPPPPPPP w KQkqABCDEFGH h9 -5 99999", "PPPPPPPP/8/8/8/8/8/8/8"},
      {"K/9K5K", "K7/2K5/8/8/8/8/8/8"},
      {"QQQQQQQQ/QQQQQQQQ/8/8/8/8/8/8 w - - 0 1", "QQQQQQQQ/QQQQQQQ1/8/8/8/8/8/8"},
      {"", "8/8/8/8/8/8/8/8"},
  };
  for (const auto &c : cases) {
    TestPos p(c.text);
    const std::string fen = p.fen();
    EXPECT_EQ(fen.substr(0, fen.find(' ')), c.placement) << c.text;
    expect_board_forms_agree(&p.pos, c.text);
  }
}

TEST(CheckInfo, BlockersAndPinners) {
  TestPos t("4k3/4r3/8/8/4N3/8/8/4K2b w - - 0 1");
  // Both sets are indexed by the colour of the king concerned: the knight on e4 shields White's
  // king, and the pinner listed under WHITE is Black's rook.
  EXPECT_EQ(t.pos.state->blockers[WHITE], bb({SQ_E4}));
  EXPECT_EQ(t.pos.state->pinners[WHITE], bb({SQ_E7}));
  EXPECT_EQ(t.pos.state->checkers, 0u);
  EXPECT_EQ(t.pos.state->their_king_square, SQ_E8);
  // These are the squares from which a knight would check the enemy king on e8. The king's own
  // entry is empty, as a king cannot give check.
  EXPECT_EQ(t.pos.state->check_squares[KNIGHT], attacks_knight(SQ_E8));
  EXPECT_EQ(t.pos.state->check_squares[KING], 0u);
  TestPos c("4k3/8/8/8/8/8/3n4/4K3 w - - 0 1");
  EXPECT_EQ(c.pos.state->checkers, 0u);  // a knight on d2 does not reach e1
  TestPos c2("4k3/8/8/8/8/5n2/8/4K3 w - - 0 1");
  EXPECT_EQ(c2.pos.state->checkers, bb({SQ_F3}));
}
