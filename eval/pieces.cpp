// Knights, bishops, rooks and queens: attack maps, king-zone attacks,
// mobility, outposts, rook files and pins against the queen.
#include "eval/eval_terms.h"

// [piece type][attacked squares in the mobility area]
static const Score MobilityBonus[8][32] = {
    {},
    {},
    {S(-75, -76), S(-57, -54), S(-9, -28), S(-2, -10), S(6, 5), S(14, 12), S(22, 26), S(29, 29),
     S(36, 29)},
    {S(-48, -59), S(-20, -23), S(16, -3), S(26, 13), S(38, 24), S(51, 42), S(55, 54), S(63, 57),
     S(63, 65), S(68, 73), S(81, 78), S(81, 86), S(91, 88), S(98, 97)},
    {S(-60, -77), S(-26, -20), S(-11, 27), S(-6, 57), S(-3, 69), S(-1, 82), S(10, 109), S(16, 121),
     S(24, 131), S(25, 143), S(32, 155), S(32, 163), S(43, 167), S(48, 171), S(56, 173)},
    {S(-39, -36), S(-21, -15), S(3, 8),     S(3, 18),    S(14, 34),   S(22, 54),   S(28, 61),
     S(41, 73),   S(43, 79),   S(48, 92),   S(56, 94),   S(60, 104),  S(60, 113),  S(66, 120),
     S(67, 123),  S(70, 126),  S(71, 133),  S(73, 136),  S(79, 140),  S(88, 143),  S(88, 148),
     S(99, 166),  S(102, 170), S(102, 175), S(106, 184), S(109, 191), S(113, 206), S(116, 212)},
    {},
    {},
};

// [piece type][distance to the own king]
static const Score Protector[8][8] = {
    {},
    {},
    {S(0, 0), S(7, 9), S(7, 1), S(1, 5), S(-10, -4), S(-1, -4), S(-7, -3), S(-16, -10)},
    {S(0, 0), S(11, 8), S(-7, -1), S(-1, -2), S(-1, -7), S(-11, -3), S(-9, -1), S(-16, -1)},
    {S(0, 0), S(10, 0), S(-2, 2), S(-5, 4), S(-6, 2), S(-14, -3), S(-2, -9), S(-12, -7)},
    {S(0, 0), S(3, -5), S(2, -5), S(-4, 0), S(-9, -6), S(-4, 7), S(-13, -7), S(-10, -7)},
    {},
    {},
};

// [knight 0, bishop 1][defended by an own pawn]
static const Score Outpost[2][2] = {{S(22, 6), S(33, 9)}, {S(9, 2), S(14, 4)}};

// [file also free of enemy pawns]
static const Score RookOnFile[2] = {S(20, 7), S(45, 20)};

// Added once per attacking piece, however many zone squares it hits.
static const int KingAttackWeights[8] = {0, 0, 78, 56, 45, 11, 0, 0};

static const Score MinorBehindPawn = S(16, 0);
static const Score BishopPawns = S(8, 12);
static const Score TrappedBishopA1H1 = S(50, 50);
static const Score RookOnPawn = S(8, 24);
static const Score WeakQueen = S(50, 10);

// Relative ranks four to six: ranks 4-6 for white, 3-5 for black.
static const Bitboard OutpostRanks[2] = {0x0000FFFFFF000000ULL, 0x000000FFFFFF0000ULL};

// Scores the pieces of one type for Us and adds their attacks to ai as it goes. The king zone,
// mobility area and the pawn and king attack maps must be filled before the call.
// attacked_by[Us][0] and attacked_twice[Us] grow from one piece type to the next, so terms that
// need complete maps must run after all of these calls.
template <Color Us, PieceType Pt, bool Trace>
Score eval_pieces(const Pos *pos, AttackInfo *ai) {
  constexpr Color Them = Us ^ 1;
  const int up = pawn_push(Us);
  const Square ksq = king_square(pos, Us);
  const Bitboard pinned = pinned_pieces(pos, Us);
  const PawnEntry *pe = ai->pe;
  Score score = 0;
  Score mobility = 0;

  // Cleared before the loop so that a side without this piece ends with an empty map, not a stale
  // one.
  ai->attacked_by[Us][Pt] = 0;
  const uint8_t *pl = piece_squares(pos, make_piece(Us, Pt));
  for (int i = 0, n = piece_count_cp(pos, Us, Pt); i < n; i++) {
    const Square s = pl[i];
    // Sliders see through their own pieces that move along the same lines.
    Bitboard b = Pt == KNIGHT   ? attacks_knight(s)
                 : Pt == BISHOP ? attacks_bishop(s, pieces(pos) ^ pieces_cp(pos, Us, QUEEN))
                 : Pt == ROOK   ? attacks_rook(s, pieces(pos) ^ pieces_cpp(pos, Us, ROOK, QUEEN))
                                : attacks_queen(s, pieces(pos));
    // A pinned piece keeps only the squares on the line through its king; for a knight that leaves
    // none, so its mobility is 0.
    if (pinned & SquareBB[s]) b &= LineBB[ksq][s];

    // Has to come before the update of attacked_by[Us][0], or all of this piece's squares would
    // count as attacked twice.
    ai->attacked_twice[Us] |= ai->attacked_by[Us][0] & b;
    ai->attacked_by[Us][0] |= b;
    ai->attacked_by[Us][Pt] |= b;

    if (b & ai->king_zone[Them]) {
      ai->king_attackers_count[Us]++;
      ai->king_attackers_weight[Us] += KingAttackWeights[Pt];
      // Summed per piece, so a square beside the king that two pieces hit counts twice.
      ai->king_adjacent_attacks[Us] += popcount(b & ai->attacked_by[Them][KING]);
    }

    const int mob = popcount(b & ai->mobility_area[Us]);
    mobility += MobilityBonus[Pt][mob];
    score += Protector[Pt][distance(s, ksq)];

    if (Pt == KNIGHT || Pt == BISHOP) {
      const int k = Pt == BISHOP;
      Bitboard outposts = OutpostRanks[Us] & ~pe->pawn_attacks_span[Them];
      if (outposts & SquareBB[s]) {
        // Standing on an outpost earns double: a pawn-defended knight gets S(66, 18), while one
        // that can only reach such a square gets S(33, 9) below.
        score += score_mul(Outpost[k][!!(ai->attacked_by[Us][PAWN] & SquareBB[s])], 2);
      } else {
        outposts &= b & ~pieces_c(pos, Us);
        if (outposts) score += Outpost[k][!!(ai->attacked_by[Us][PAWN] & outposts)];
      }
      if (relative_rank_s(Us, s) <= RANK_4 && (pieces_p(pos, PAWN) & SquareBB[s + up]))
        score += MinorBehindPawn;
    }

    if (Pt == BISHOP) {
      score -= score_mul(BishopPawns, pe->pawns_on_squares[Us][!!(DarkSquares & SquareBB[s])]);
      if (pos->chess960 && (s == relative_square(Us, SQ_A1) || s == relative_square(Us, SQ_H1))) {
        // The diagonal step off the edge file: for white 8 + 1 = 9 leads from a1 to b2, and 8 - 1
        // = 7 from h1 to g2. With an own pawn on b2, a bishop on a1 loses S(200, 200) if b3 is
        // occupied, S(100, 100) if an own pawn stands on c3, and S(50, 50) otherwise.
        const int d = up + (file_of(s) == FILE_A ? 1 : -1);
        const Piece our_pawn = make_piece(Us, PAWN);
        if (piece_on(pos, s + d) == our_pawn)
          score -= piece_on(pos, s + d + up)              ? score_mul(TrappedBishopA1H1, 4)
                   : piece_on(pos, s + 2 * d) == our_pawn ? score_mul(TrappedBishopA1H1, 2)
                                                          : TrappedBishopA1H1;
      }
    }

    if (Pt == ROOK) {
      // PseudoAttacks ignores blockers, so enemy pawns hidden behind other pieces on the rank or
      // file count too.
      if (relative_rank_s(Us, s) >= RANK_5)
        score +=
            score_mul(RookOnPawn, popcount(pieces_cp(pos, Them, PAWN) & PseudoAttacks[ROOK][s]));
      const int f = file_of(s);
      if (pe->semiopen_files[Us] & (1 << f)) {
        score += RookOnFile[!!(pe->semiopen_files[Them] & (1 << f))];
      } else if (mob <= 3) {
        // A rook shut in by its own king, with no open file on that side.
        const int kf = file_of(ksq);
        const bool left = f < kf;
        // The files beyond the king on the rook's side: a king on g and a rook on h give 0xFF &
        // ~0x7F = 0x80, the h file alone.
        const int side = left ? (1 << kf) - 1 : 0xFF & ~((2 << kf) - 1);
        // Mobility 0 costs 92 and mobility 3 costs 26, doubled once the side can no longer castle.
        // The limit of 3 keeps the factor positive.
        if ((kf < FILE_E) == left && !(pe->semiopen_files[Us] & side))
          score -= S((92 - 22 * mob) * (can_castle_c(pos, Us) ? 1 : 2), 0);
      }
    }

    if (Pt == QUEEN) {
      Bitboard pinners;
      if (slider_blockers(pos, pieces_cpp(pos, Them, ROOK, BISHOP), s, &pinners))
        score -= WeakQueen;
    }
  }

  if constexpr (Trace) {
    // The piece term is overwritten by each call, but mobility is summed over the types and needs
    // clearing between evaluations. The index relies on the trace terms following the order of the
    // piece types.
    eval_trace.terms[TERM_KNIGHTS + Pt - KNIGHT][Us] = score;
    eval_trace.terms[TERM_MOBILITY][Us] += mobility;
  }
  return score + mobility;
}

// Callers in other files link against these instances, so a new piece type needs its own line for
// each colour.
#define INSTANTIATE(c, pt)                                             \
  template Score eval_pieces<c, pt, false>(const Pos *, AttackInfo *); \
  template Score eval_pieces<c, pt, true>(const Pos *, AttackInfo *);
INSTANTIATE(WHITE, KNIGHT)
INSTANTIATE(WHITE, BISHOP)
INSTANTIATE(WHITE, ROOK)
INSTANTIATE(WHITE, QUEEN)
INSTANTIATE(BLACK, KNIGHT)
INSTANTIATE(BLACK, BISHOP)
INSTANTIATE(BLACK, ROOK)
INSTANTIATE(BLACK, QUEEN)
#undef INSTANTIATE
