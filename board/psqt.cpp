// Piece-square bonuses merged with the piece values at start-up.
#include "board/psqt.h"

// Fills, once at start-up, the tables that turn a piece and a square into a packed midgame/endgame
// score, and a piece into its share of non-pawn material. psqt_init reads the white half of
// PieceValue and the placement bonuses, so the black half and the derived tables read as zero
// until it has run. Scores are signed from white's side: a black piece carries the negated value
// of the mirrored white one.
Value PieceValue[2][16] = {
    {0, PAWN_VALUE_MG, KNIGHT_VALUE_MG, BISHOP_VALUE_MG, ROOK_VALUE_MG, QUEEN_VALUE_MG},
    {0, PAWN_VALUE_EG, KNIGHT_VALUE_EG, BISHOP_VALUE_EG, ROOK_VALUE_EG, QUEEN_VALUE_EG}};

Score psqt[16][64];
// White values sit in the low 16 bits and black ones in the high 16, so one 32-bit addition
// changes a single colour's total. Pawn and king entries stay zero.
uint32_t NonPawnPieceValue[16];

// Placement bonus of a white piece by [type][rank][folded file a..d].
static const Score Bonus[7][8][4] = {
    {},
    {// Pawn
     {S(0, 0), S(0, 0), S(0, 0), S(0, 0)},
     {S(-11, 7), S(6, -4), S(7, 8), S(3, -2)},
     {S(-18, -4), S(-2, -5), S(19, 5), S(24, 4)},
     {S(-17, 3), S(-9, 3), S(20, -8), S(35, -3)},
     {S(-6, 8), S(5, 9), S(3, 7), S(21, -6)},
     {S(-6, 8), S(-8, -5), S(-6, 2), S(-2, 4)},
     {S(-4, 3), S(20, -9), S(-8, 1), S(-4, 18)},
     {S(0, 0), S(0, 0), S(0, 0), S(0, 0)}},
    {// Knight
     {S(-144, -98), S(-96, -82), S(-80, -46), S(-73, -14)},
     {S(-83, -69), S(-43, -54), S(-21, -17), S(-10, 9)},
     {S(-71, -50), S(-22, -39), S(0, -7), S(9, 28)},
     {S(-25, -41), S(18, -25), S(43, 6), S(47, 38)},
     {S(-26, -46), S(16, -25), S(38, 3), S(50, 40)},
     {S(-11, -54), S(37, -38), S(56, -7), S(65, 27)},
     {S(-62, -65), S(-17, -50), S(5, -24), S(14, 13)},
     {S(-194, -109), S(-66, -89), S(-42, -50), S(-29, -13)}},
    {// Bishop
     {S(-44, -58), S(-13, -31), S(-25, -37), S(-34, -19)},
     {S(-20, -34), S(20, -9), S(12, -14), S(1, 4)},
     {S(-9, -23), S(27, 0), S(21, -3), S(11, 16)},
     {S(-11, -26), S(28, -3), S(21, -5), S(10, 16)},
     {S(-11, -26), S(24, -4), S(16, -7), S(9, 14)},
     {S(-17, -24), S(16, -2), S(12, 0), S(2, 13)},
     {S(-23, -34), S(17, -10), S(6, -12), S(-2, 6)},
     {S(-35, -55), S(-11, -32), S(-19, -36), S(-29, -17)}},
    {// Rook
     {S(-25, 0), S(-16, 0), S(-16, 0), S(-9, 0)},
     {S(-21, 0), S(-8, 0), S(-3, 0), S(0, 0)},
     {S(-21, 0), S(-9, 0), S(-4, 0), S(2, 0)},
     {S(-22, 0), S(-6, 0), S(-1, 0), S(2, 0)},
     {S(-22, 0), S(-7, 0), S(0, 0), S(1, 0)},
     {S(-21, 0), S(-7, 0), S(0, 0), S(2, 0)},
     {S(-12, 0), S(4, 0), S(8, 0), S(12, 0)},
     {S(-23, 0), S(-15, 0), S(-11, 0), S(-5, 0)}},
    {// Queen
     {S(0, -71), S(-4, -56), S(-3, -42), S(-1, -29)},
     {S(-4, -56), S(6, -30), S(9, -21), S(8, -5)},
     {S(-2, -39), S(6, -17), S(9, -8), S(9, 5)},
     {S(-1, -29), S(8, -5), S(10, 9), S(7, 19)},
     {S(-3, -27), S(9, -5), S(8, 10), S(7, 21)},
     {S(-2, -40), S(6, -16), S(8, -10), S(10, 3)},
     {S(-2, -55), S(7, -30), S(7, -21), S(6, -6)},
     {S(-1, -74), S(-4, -55), S(-1, -43), S(0, -30)}},
    {// King
     {S(267, 0), S(320, 48), S(270, 75), S(195, 84)},
     {S(264, 43), S(304, 92), S(238, 143), S(180, 132)},
     {S(200, 83), S(245, 138), S(176, 167), S(110, 165)},
     {S(177, 106), S(185, 169), S(148, 169), S(110, 179)},
     {S(149, 108), S(177, 163), S(115, 200), S(66, 203)},
     {S(118, 95), S(159, 155), S(84, 176), S(41, 174)},
     {S(86, 50), S(128, 99), S(63, 122), S(18, 139)},
     {S(63, 9), S(89, 55), S(47, 80), S(0, 90)}},
};

void psqt_init(void) {
  for (PieceType pt = PAWN; pt <= KING; pt++) {
    PieceValue[MG][pt + 8] = PieceValue[MG][pt];
    PieceValue[EG][pt + 8] = PieceValue[EG][pt];
    Score v = S(PieceValue[MG][pt], PieceValue[EG][pt]);
    for (Square s = 0; s < 64; s++) {
      // Folds the files onto a to d by distance to the nearer side edge: e (4) gives 3, h (7)
      // gives 0.
      int f = file_of(s) < 7 - file_of(s) ? file_of(s) : 7 - file_of(s);
      // One addition handles both halves: a white pawn on e4 gets S(188, 248) + S(35, -3) = S(223,
      // 245).
      Score b = v + Bonus[pt][rank_of(s)][f];
      psqt[pt][s] = b;
      // XOR with 56 flips the rank and keeps the file, so the white e4 value lands negated on e5
      // for black.
      psqt[pt + 8][s ^ 56] = -b;
    }
  }
  for (PieceType pt = KNIGHT; pt <= QUEEN; pt++) {
    NonPawnPieceValue[pt] = (uint32_t)PieceValue[MG][pt];
    // The halves stay apart while white's sum fits 16 bits; nine queens and the usual rooks,
    // bishops and knights make 28321.
    NonPawnPieceValue[pt + 8] = (uint32_t)PieceValue[MG][pt] << 16;
  }
}
