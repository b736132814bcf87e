// Start-up construction of the bitboard masks, distances and attack tables.
#include "board/bitboard.h"

// Computes the geometry that the board code later looks up instead of recalculating: square and
// pawn masks, distances, piece attacks, and the lines between squares. bitboards_init does the
// work in dependence order. Single-square masks and distances come first because sliding_attack
// walks its rays with them, then init_magics fills the slider rows, and last come the pair tables,
// which are read through those rows. The tables are globals that start out zero, so a lookup made
// before bitboards_init has run finds empty masks and null row pointers.
Bitboard SquareBB[64];
Bitboard FileBB[8];
Bitboard RankBB[8];
Bitboard AdjacentFilesBB[8];
Bitboard InFrontBB[2][8];
Bitboard ForwardBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnMask[2][64];
int SquareDistance[64][64];
Bitboard DistanceRingBB[64][8];
Bitboard StepAttacksBB[16][64];
Bitboard PseudoAttacks[8][64];
Bitboard BetweenBB[64][64];
Bitboard LineBB[64][64];
Bitboard RookMasks[64], BishopMasks[64];
uint64_t RookMagics[64], BishopMagics[64];
Bitboard *RookAttacks[64], *BishopAttacks[64];
Bitboard AttacksTable[ATTACKS_TABLE_SIZE];

// Square numbers grow by 1 per file and by 8 per rank, so 8 is a step up the board and 9 a step up
// and to the right.
const int RookDeltas[4] = {8, 1, -8, -1};
const int BishopDeltas[4] = {9, -7, -9, 7};

// Advances the state by three xor-shifts and returns it multiplied, while the stored state stays
// unmultiplied. The seed must not be zero: every shift of zero is zero, so the stream would never
// leave it.
uint64_t prng_rand(uint64_t *state) {
  uint64_t s = *state;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  *state = s;
  return s * 2685821657736338717ULL;
}

// Walks four rays square by square, which is slow but needs no attack table, so init_magics can
// use it to fill them. The first occupied square on a ray is included whatever its colour, so
// captures show up and own pieces have to be masked out by the user of the result.
static Bitboard sliding_attack(const int deltas[4], Square s, Bitboard occ) {
  Bitboard attack = 0;
  // A ray ends at the board's edge or where a step wraps round it. From h1 (7) a step of 1 gives
  // 8, which is a2: on the board, but at distance 7 from h1, so the walk stops. The range test
  // comes first because t indexes SquareDistance.
  for (int i = 0; i < 4; i++)
    for (Square t = s + deltas[i]; t >= 0 && t < 64 && SquareDistance[t][t - deltas[i]] == 1;
         t += deltas[i]) {
      attack |= SquareBB[t];
      if (occ & SquareBB[t]) break;
    }
  return attack;
}

typedef unsigned (*MagicIndexFn)(Square, Bitboard);

// index reads the global masks and magics, so the arrays passed in must be the ones that function
// uses, and both entries of s must be written before the subset loop calls it.
static void init_magics(const MagicInit init[64], Bitboard *attacks[64], uint64_t magics[64],
                        Bitboard masks[64], const int deltas[4], MagicIndexFn index) {
  for (Square s = 0; s < 64; s++) {
    magics[s] = init[s].magic;
    attacks[s] = AttacksTable + init[s].offset;
    // A blocker on the last square of a ray cannot shorten it, so edge squares are left out of the
    // mask, except along an edge the piece itself stands on. A rook on a1 drops a8 and h1 from its
    // 14 squares and keeps 12, giving 4096 subsets.
    Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb_s(s)) | ((FileABB | FileHBB) & ~file_bb_s(s));
    masks[s] = sliding_attack(deltas, s, 0) & ~edges;
    Bitboard b = 0;
    do {
      // Two subsets may share an entry only if their attacks are equal, since the later write
      // replaces the earlier one.
      attacks[s][index(s, b)] = sliding_attack(deltas, s, b);
      // Steps through the subsets of the mask and returns to 0 after the last. For mask 101 in
      // binary, b runs 000, 001, 100, 101, 000. The empty set is the first one handled, hence the
      // do-while.
      b = (b - masks[s]) & masks[s];
    } while (b);
  }
}

void bitboards_init(void) {
  for (Square s = 0; s < 64; s++) SquareBB[s] = 1ULL << s;
  for (int f = 0; f < 8; f++) FileBB[f] = FileABB << f;
  for (int r = 0; r < 8; r++) RankBB[r] = Rank1BB << (8 * r);
  for (int f = 0; f < 8; f++)
    AdjacentFilesBB[f] = (f > FILE_A ? FileBB[f - 1] : 0) | (f < FILE_H ? FileBB[f + 1] : 0);

  // Black looks down the board, so its entry for a rank collects the ranks below, and White's
  // entry is the complement of Black's next one. On the first pass Black's second entry becomes
  // rank 1 and White's first becomes ranks 2 to 8.
  InFrontBB[BLACK][RANK_1] = 0;
  for (int r = RANK_1; r < RANK_8; r++) {
    InFrontBB[BLACK][r + 1] = InFrontBB[BLACK][r] | RankBB[r];
    InFrontBB[WHITE][r] = ~InFrontBB[BLACK][r + 1];
  }
  InFrontBB[WHITE][RANK_8] = 0;

  for (Color c = WHITE; c <= BLACK; c++)
    for (Square s = 0; s < 64; s++) {
      ForwardBB[c][s] = InFrontBB[c][rank_of(s)] & FileBB[file_of(s)];
      PawnAttackSpan[c][s] = InFrontBB[c][rank_of(s)] & AdjacentFilesBB[file_of(s)];
      // For a white pawn on e4 this is d5-d8, e5-e8 and f5-f8, the squares where an enemy pawn
      // could block it or capture it on its way.
      PassedPawnMask[c][s] = ForwardBB[c][s] | PawnAttackSpan[c][s];
    }

  for (Square s1 = 0; s1 < 64; s1++)
    for (Square s2 = 0; s2 < 64; s2++)
      if (s1 != s2) {
        int df = file_of(s1) - file_of(s2), dr = rank_of(s1) - rank_of(s2);
        df = df < 0 ? -df : df;
        dr = dr < 0 ? -dr : dr;
        // The larger of the two offsets is the number of king steps: a1 to h2 is 7 files and 1
        // rank, so 7. The diagonal of the table keeps its initial 0, and rings are stored at
        // distance minus one.
        SquareDistance[s1][s2] = df > dr ? df : dr;
        DistanceRingBB[s1][SquareDistance[s1][s2] - 1] |= SquareBB[s2];
      }

  // Rows are indexed by piece type and end at the first 0. Slider rows start with it, so sliders
  // get no step attacks.
  static const int steps[7][9] = {{0}, {7, 9}, {17, 15, 10, 6, -6, -10, -15, -17}, {0},
                                  {0}, {0},    {9, 7, -7, -9, 8, 1, -1, -8}};
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt = PAWN; pt <= KING; pt++)
      for (Square s = 0; s < 64; s++)
        for (int i = 0; steps[pt][i]; i++) {
          Square to = c == WHITE ? s + steps[pt][i] : s - steps[pt][i];
          // No real step reaches further than 2, so a larger distance means the step wrapped: a
          // knight on h1 (7) plus 10 lands on b3 (17), 6 files away.
          if (to >= 0 && to < 64 && SquareDistance[s][to] <= 2)
            StepAttacksBB[make_piece(c, pt)][s] |= SquareBB[to];
        }

  init_magics(rook_init, RookAttacks, RookMagics, RookMasks, RookDeltas, magic_index_rook);
  init_magics(bishop_init, BishopAttacks, BishopMagics, BishopMasks, BishopDeltas,
              magic_index_bishop);

  for (Square s1 = 0; s1 < 64; s1++) {
    PseudoAttacks[BISHOP][s1] = attacks_bishop(s1, 0);
    PseudoAttacks[ROOK][s1] = attacks_rook(s1, 0);
    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] | PseudoAttacks[ROOK][s1];
    for (PieceType pt = BISHOP; pt <= ROOK; pt++)
      for (Square s2 = 0; s2 < 64; s2++) {
        if (!(PseudoAttacks[pt][s1] & SquareBB[s2])) continue;
        // From two squares on a common line, the empty-board attacks meet only on that line, and
        // the two squares themselves are added by hand. Pairs that share no line are skipped above
        // and keep 0, which aligned relies on.
        LineBB[s1][s2] =
            (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | SquareBB[s1] | SquareBB[s2];
        // With each square blocking the other's ray, the overlap is what lies strictly between
        // them: b1 and c1 for a1 and d1, nothing for neighbours.
        BetweenBB[s1][s2] = attacks_bb(pt, s1, SquareBB[s2]) & attacks_bb(pt, s2, SquareBB[s1]);
      }
  }
}
