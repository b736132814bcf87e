#include "eval_setup.h"

namespace {

Bitboard bb(std::initializer_list<Square> squares) {
  Bitboard b = 0;
  for (Square s : squares) b |= SquareBB[s];
  return b;
}

// The connected-pawn bonus by its shape; bench pins the figures.
TEST(Pawns, ConnectedBonusGrowsAsPawnsAdvanceAndStandTogether) {
  eval_tables_once();
  for (int opposed = 0; opposed <= 1; opposed++)
    for (int phalanx = 0; phalanx <= 1; phalanx++)
      for (int more = 0; more <= 1; more++) {
        const Score *c = Connected[opposed][phalanx][more];
        SCOPED_TRACE(testing::Message()
                     << "opposed " << opposed << " phalanx " << phalanx << " more " << more);
        // No pawn stands on its first rank, none stays on the last.
        EXPECT_EQ(c[RANK_1], 0);
        EXPECT_EQ(c[RANK_8], 0);
        for (int r = RANK_2; r <= RANK_7; r++) {
          EXPECT_GT(mg_value(c[r]), 0) << r;
          // Opposition never adds to the bonus; a second supporter raises it.
          const Score plain = Connected[0][phalanx][more][r];
          EXPECT_LE(std::abs(mg_value(c[r])), mg_value(plain)) << r;
          EXPECT_LE(std::abs(eg_value(c[r])), std::abs(eg_value(plain))) << r;
          if (more) {
            EXPECT_GT(mg_value(c[r]), mg_value(Connected[opposed][phalanx][0][r])) << r;
          }
        }
        // From the fourth rank on, every step forward is worth more in both
        // phases, and standing side by side more than one behind the other.
        for (int r = RANK_5; r <= RANK_7; r++) {
          EXPECT_GT(mg_value(c[r]), mg_value(c[r - 1])) << r;
          EXPECT_GT(eg_value(c[r]), eg_value(c[r - 1])) << r;
        }
        for (int r = RANK_4; r <= RANK_7; r++)
          if (phalanx) {
            EXPECT_GT(mg_value(c[r]), mg_value(Connected[opposed][0][more][r])) << r;
            EXPECT_GT(eg_value(c[r]), eg_value(Connected[opposed][0][more][r])) << r;
          }
      }
}

// The same chain a rank further up scores more (white's view), once its
// head stands on the fourth rank.
TEST(Pawns, AChainGainsAsItAdvances) {
  const char *chains[] = {"4k3/8/8/8/4P3/3P4/8/4K3 w - - 0 1", "4k3/8/8/4P3/3P4/8/8/4K3 w - - 0 1",
                          "4k3/8/4P3/3P4/8/8/8/4K3 w - - 0 1", "4k3/4P3/3P4/8/8/8/8/4K3 w - - 0 1"};
  Score last = 0;
  for (int i = 0; i < 4; i++) {
    EvalPos p(chains[i]);
    const Score s = p.pawns()->score;
    if (i) {
      EXPECT_GT(mg_value(s), mg_value(last)) << chains[i];
      EXPECT_GT(eg_value(s), eg_value(last)) << chains[i];
    }
    last = s;
  }
}

TEST(Pawns, NoPawns) {
  EvalPos p("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  const PawnEntry *e = p.pawns();
  EXPECT_EQ(e->score, 0);
  EXPECT_EQ(e->semiopen_files[WHITE], 0xFF);
  EXPECT_EQ(e->semiopen_files[BLACK], 0xFF);
  EXPECT_EQ(e->asymmetry, 0);
  EXPECT_EQ(e->open_files, 8);
  EXPECT_EQ(e->passed_pawns[WHITE] | e->passed_pawns[BLACK], 0u);
  EXPECT_EQ(e->king_squares[WHITE], SQ_NONE);
  EXPECT_EQ(e->king_squares[BLACK], SQ_NONE);
}

TEST(Pawns, StartPosition) {
  EvalPos p(StartFEN);
  const PawnEntry *e = p.pawns();
  EXPECT_EQ(e->score, 0);
  EXPECT_EQ(e->passed_pawns[WHITE] | e->passed_pawns[BLACK], 0u);
  EXPECT_EQ(e->open_files, 0);
  EXPECT_EQ(e->asymmetry, 0);
  EXPECT_EQ(e->semiopen_files[WHITE], 0);
  EXPECT_EQ(e->pawn_attacks[WHITE], RankBB[RANK_3]);
  EXPECT_EQ(e->pawn_attacks[BLACK], RankBB[RANK_6]);
  EXPECT_EQ(e->pawn_attacks_span[WHITE], InFrontBB[WHITE][RANK_2]);
  EXPECT_EQ(e->pawns_on_squares[WHITE][0], 4);
  EXPECT_EQ(e->pawns_on_squares[WHITE][1], 4);
}

constexpr Bitboard sq_bb(Square s) { return 1ULL << s; }

struct PawnCase {
  const char *fen;
  Bitboard passed_white, passed_black;
};

const PawnCase PassedCases[] = {
    {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", sq_bb(SQ_A2), 0},
    // Doubled: only the front pawn is passed.
    {"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", sq_bb(SQ_E3), 0},
    {"4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", sq_bb(SQ_D2) | sq_bb(SQ_E2), 0},
    {"4k3/8/8/3p4/3P4/4P3/8/4K3 w - - 0 1", 0, 0},
    {"4k3/8/3p4/4P3/8/8/8/4K3 w - - 0 1", 0, 0},
    // Lever e5xd6 with d4 and f4 supporting: e5 is flagged, so is the free f4.
    {"4k3/8/3p4/4P3/3P1P2/8/8/4K3 w - - 0 1", sq_bb(SQ_E5) | sq_bb(SQ_F4), 0},
    // Two push levers against e4: not flagged, with or without a phalanx pawn.
    {"4k3/8/3p1p2/8/4P3/8/8/4K3 w - - 0 1", 0, 0},
    {"4k3/8/3p1p2/8/3PP3/8/8/4K3 w - - 0 1", 0, 0},
};

TEST(Pawns, PassedPawns) {
  for (const PawnCase &c : PassedCases) {
    SCOPED_TRACE(c.fen);
    EvalPos p(c.fen);
    const PawnEntry *e = p.pawns();
    EXPECT_EQ(e->passed_pawns[WHITE], c.passed_white);
    EXPECT_EQ(e->passed_pawns[BLACK], c.passed_black);
  }
}

// Each row: a structure, and one the pawn score must rate lower for white
// (in both phases); bench pins the figures.
const struct {
  const char *better, *worse;
} StructureOrder[] = {
    // An isolated pawn is a weakness.
    {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/P7/4K3 w - - 0 1"},
    // Doubled pawns are worse than the same two pawns on files apart.
    {"4k3/8/8/8/8/8/P6P/4K3 w - - 0 1", "4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1"},
    // Side by side beats isolated.
    {"4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", "4k3/8/8/8/8/8/P6P/4K3 w - - 0 1"},
    // A pawn beside its neighbour beats a backward one behind it.
    {"4k3/8/8/3p4/3PP3/8/8/4K3 w - - 0 1", "4k3/8/8/3p4/3P4/4P3/8/4K3 w - - 0 1"},
};

TEST(Pawns, StructureOrder) {
  for (const auto &c : StructureOrder) {
    EvalPos a(c.better), b(c.worse);
    const Score better = a.pawns()->score, worse = b.pawns()->score;
    EXPECT_GT(mg_value(better), mg_value(worse)) << c.better << " / " << c.worse;
    EXPECT_GT(eg_value(better), eg_value(worse)) << c.better << " / " << c.worse;
  }
  // A lever on the fifth rank earns a bonus over the same pawns apart.
  EvalPos lever("4k3/8/3p4/4P3/8/8/8/4K3 w - - 0 1"), apart("4k3/8/p7/4P3/8/8/8/4K3 w - - 0 1");
  EXPECT_GT(mg_value(lever.pawns()->score), mg_value(apart.pawns()->score));
}

TEST(Pawns, SetsOfTheEntry) {
  EvalPos p("4k3/p7/8/8/8/2P4P/8/4K3 w - - 0 1");
  const PawnEntry *e = p.pawns();
  EXPECT_EQ(e->pawn_attacks[WHITE], bb({SQ_B4, SQ_D4, SQ_G4}));
  EXPECT_EQ(e->pawn_attacks[BLACK], bb({SQ_B6}));
  EXPECT_EQ(e->pawn_attacks_span[BLACK], FileBB[FILE_B] & InFrontBB[BLACK][RANK_7]);
  EXPECT_EQ(e->semiopen_files[WHITE], 0xFF & ~(1 << FILE_C) & ~(1 << FILE_H));
  EXPECT_EQ(e->semiopen_files[BLACK], 0xFF & ~(1 << FILE_A));
  EXPECT_EQ(e->asymmetry, 3);
  EXPECT_EQ(e->open_files, 5);
  // c3 and a7 are dark, h3 light.
  EXPECT_EQ(e->pawns_on_squares[WHITE][1], 1);
  EXPECT_EQ(e->pawns_on_squares[WHITE][0], 1);
  EXPECT_EQ(e->pawns_on_squares[BLACK][1], 1);
  EXPECT_TRUE(pawn_semiopen_file(e, WHITE, FILE_A));
  EXPECT_FALSE(pawn_semiopen_file(e, WHITE, FILE_C));
  EXPECT_EQ(pawns_on_same_color_squares(e, WHITE, SQ_A1), 1);
}

TEST(Pawns, ColourMirrorNegatesTheScore) {
  EvalPos w("4k3/pp6/8/2p5/3P3P/8/1P3P2/4K3 w - - 0 1");
  EvalPos b("4k3/1p3p2/8/3p3p/2P5/8/PP6/4K3 b - - 0 1");
  EXPECT_EQ(w.pawns()->score, -b.pawns()->score);
  EXPECT_NE(w.pawns()->score, 0);
}

TEST(Pawns, ProbeHitsAndInvalidatesTheShelterCache) {
  EvalPos p(StartFEN);
  PawnEntry *e = pawn_probe(&p.pos, p.ed.pawn_table);
  EXPECT_EQ(e, &p.ed.pawn_table[p.pos.state->pawn_key & (PAWN_TABLE_SIZE - 1)]);
  e->king_squares[WHITE] = SQ_E1;
  EXPECT_EQ(pawn_probe(&p.pos, p.ed.pawn_table)->king_squares[WHITE], SQ_E1);  // hit: untouched
  e->stored_key ^= 1u << 20;  // same slot, other key: recomputed
  EXPECT_EQ(pawn_probe(&p.pos, p.ed.pawn_table)->king_squares[WHITE], SQ_NONE);
  EXPECT_EQ(e->stored_key, p.pos.state->pawn_key);
}

}  // namespace
