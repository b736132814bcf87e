// Bitboard tables filled once at start-up and the attack lookups built on them.
#pragma once

#include "board/types.h"

// Gives the rest of the program its attack lookups and bit tricks as inline functions over tables
// that bitboards_init has filled. A slider lookup masks the occupancy down to the squares that
// matter, multiplies by the square's magic, shifts the top bits down as an index and reads the
// square's row in the shared AttacksTable. A row starts at the offset given beside its magic,
// counted in entries. Knights, kings and pawns need no occupancy and come straight from
// StepAttacksBB. The remaining helpers take bitboards apart or shift them without letting pieces
// wrap round the board's sides.
struct MagicInit {
  uint64_t magic;
  uint32_t offset;
};

// Sized by the offsets of the magic rows (highest entry used + 1).
enum { ATTACKS_TABLE_SIZE = 196495 };
extern const MagicInit rook_init[64];
extern const MagicInit bishop_init[64];
extern const int RookDeltas[4];
extern const int BishopDeltas[4];

extern Bitboard SquareBB[64];
extern Bitboard FileBB[8];
extern Bitboard RankBB[8];
extern Bitboard AdjacentFilesBB[8];
extern Bitboard InFrontBB[2][8];
extern Bitboard ForwardBB[2][64];
extern Bitboard PawnAttackSpan[2][64];
extern Bitboard PassedPawnMask[2][64];
extern int SquareDistance[64][64];
// The second index is the distance minus one, so entry 0 holds the neighbours of the square.
extern Bitboard DistanceRingBB[64][8];
// Indexed by piece code, colour included, because pawns of the two colours step in opposite
// directions.
extern Bitboard StepAttacksBB[16][64];
// Empty-board attacks, filled for BISHOP, ROOK and QUEEN; the other rows stay zero.
extern Bitboard PseudoAttacks[8][64];
extern Bitboard BetweenBB[64][64];
// The whole line through both squares from edge to edge, or 0 when they are the same square or
// share no rank, file or diagonal.
extern Bitboard LineBB[64][64];
extern Bitboard RookMasks[64], BishopMasks[64];
extern uint64_t RookMagics[64], BishopMagics[64];
extern Bitboard *RookAttacks[64], *BishopAttacks[64];
extern Bitboard AttacksTable[ATTACKS_TABLE_SIZE];

// With a1 as bit 0, the low byte 0x55 marks a1, c1, e1 and g1, and the next byte 0xAA marks b2,
// d2, f2 and h2.
static const Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;
static const Bitboard FileABB = 0x0101010101010101ULL;
static const Bitboard FileHBB = FileABB << 7;
static const Bitboard Rank1BB = 0xFF;
static const Bitboard Rank8BB = Rank1BB << 56;

void bitboards_init(void);
uint64_t prng_rand(uint64_t *state);

// The product wraps at 64 bits and its top 12 bits form the index, 0 to 4095, enough for the 12
// relevant squares of a corner rook.
static inline unsigned magic_index_rook(Square s, Bitboard occ) {
  return (unsigned)(((occ & RookMasks[s]) * RookMagics[s]) >> 52);
}
// Nine bits suffice here, since a bishop in the centre has at most 9 relevant squares.
static inline unsigned magic_index_bishop(Square s, Bitboard occ) {
  return (unsigned)(((occ & BishopMasks[s]) * BishopMagics[s]) >> 55);
}

// occ may contain s itself or edge squares, as the mask removes them. The result includes the
// first blocker in each direction, of either colour.
static inline Bitboard attacks_rook(Square s, Bitboard occ) {
  return RookAttacks[s][magic_index_rook(s, occ)];
}
static inline Bitboard attacks_bishop(Square s, Bitboard occ) {
  return BishopAttacks[s][magic_index_bishop(s, occ)];
}
static inline Bitboard attacks_queen(Square s, Bitboard occ) {
  return attacks_rook(s, occ) | attacks_bishop(s, occ);
}
// The white entry serves both colours, because negating the knight or king steps yields the same
// set.
static inline Bitboard attacks_knight(Square s) { return StepAttacksBB[W_KNIGHT][s]; }
static inline Bitboard attacks_king(Square s) { return StepAttacksBB[W_KING][s]; }
// Read backwards, this also tells where enemy pawns attack s from: for WHITE and e4 it gives d5
// and f5, the squares from which a black pawn hits e4.
static inline Bitboard attacks_pawn(Color c, Square s) {
  return StepAttacksBB[make_piece(c, PAWN)][s];
}

// Attacks of a piece type other than pawns from s under occupancy occ.
static inline Bitboard attacks_bb(PieceType pt, Square s, Bitboard occ) {
  switch (pt) {
  case BISHOP: return attacks_bishop(s, occ);
  case ROOK: return attacks_rook(s, occ);
  case QUEEN: return attacks_queen(s, occ);
  // A bare type doubles as the white piece code. That suits knights and kings, but a pawn would
  // get White's direction whatever its colour.
  default: return StepAttacksBB[pt][s];
  }
}

static inline int popcount(Bitboard b) { return __builtin_popcountll(b); }
// The builtins behind lsb and msb are undefined for 0, so b must not be empty. The same holds for
// pop_lsb, frontmost_sq and backmost_sq.
static inline Square lsb(Bitboard b) { return __builtin_ctzll(b); }
static inline Square msb(Bitboard b) { return 63 ^ __builtin_clzll(b); }
static inline Square pop_lsb(Bitboard *b) {
  Square s = lsb(*b);
  *b &= *b - 1;
  return s;
}
// Clearing the lowest set bit leaves something only if there was a second one, so 0 and single
// bits give false.
static inline bool more_than_one(Bitboard b) { return b & (b - 1); }

static inline Bitboard file_bb_s(Square s) { return FileBB[file_of(s)]; }
static inline Bitboard rank_bb_s(Square s) { return RankBB[rank_of(s)]; }

// Diagonal shifts first drop the file that would wrap: h1 (7) shifted by 9 would appear on a3
// (16). Deltas not listed here, sideways steps included, give an empty board.
static inline Bitboard shift_bb(int delta, Bitboard b) {
  switch (delta) {
  case 8: return b << 8;
  case -8: return b >> 8;
  case 9: return (b & ~FileHBB) << 9;
  case 7: return (b & ~FileABB) << 7;
  case -7: return (b & ~FileHBB) >> 7;
  case -9: return (b & ~FileABB) >> 9;
  default: return 0;
  }
}

// Pawn steps of colour c: one rank toward its promotion rank, one rank back,
// and the squares its pawns on b attack. Bits leaving the board are dropped.
static inline Bitboard shift_up(Color c, Bitboard b) { return c == WHITE ? b << 8 : b >> 8; }
static inline Bitboard shift_down(Color c, Bitboard b) { return c == WHITE ? b >> 8 : b << 8; }
static inline Bitboard pawn_attacks_bb(Color c, Bitboard b) {
  return c == WHITE ? shift_bb(9, b) | shift_bb(7, b) : shift_bb(-7, b) | shift_bb(-9, b);
}

// s3 may lie between the other two or beyond either. If s1 and s2 share no line the answer is
// false.
static inline bool aligned(Square s1, Square s2, Square s3) {
  return LineBB[s1][s2] & SquareBB[s3];
}
static inline int distance(Square a, Square b) { return SquareDistance[a][b]; }
static inline int distance_f(Square a, Square b) {
  int d = file_of(a) - file_of(b);
  return d < 0 ? -d : d;
}
static inline int distance_r(Square a, Square b) {
  int d = rank_of(a) - rank_of(b);
  return d < 0 ? -d : d;
}
static inline Square frontmost_sq(Color c, Bitboard b) { return c == WHITE ? msb(b) : lsb(b); }
static inline Square backmost_sq(Color c, Bitboard b) { return c == WHITE ? lsb(b) : msb(b); }
