// Threats against enemy pieces, dynamic scoring of passed pawns, and space.
#include "eval/eval_terms.h"

// [type of the attacked piece]
static const Score ThreatByMinor[8] = {S(0, 0),    S(0, 33),   S(45, 43), S(46, 47),
                                       S(72, 107), S(48, 118), S(0, 0),   S(0, 0)};
static const Score ThreatByRook[8] = {S(0, 0),  S(0, 25),  S(40, 62), S(40, 59),
                                      S(0, 34), S(35, 48), S(0, 0),   S(0, 0)};
// [more than one target]
static const Score ThreatByKing[2] = {S(3, 62), S(9, 138)};

// [middlegame, endgame][relative rank - 1]
static const Value Passed[2][8] = {{5, 5, 31, 73, 166, 252, 0, 0}, {7, 14, 38, 73, 166, 252, 0, 0}};
static const Score PassedFile[8] = {S(9, 10),    S(2, 10), S(1, -8), S(-20, -12),
                                    S(-20, -12), S(1, -8), S(2, 10), S(9, 10)};

static const Score ThreatBySafePawn = S(182, 175);
static const Score ThreatByHangingPawn = S(71, 61);
static const Score ThreatByRank = S(16, 3);
static const Score Hanging = S(48, 27);
static const Score ThreatByPawnPush = S(38, 22);
static const Score HinderPassedPawn = S(7, 0);

// Files c to f, on ranks 2-4 for white and 5-7 for black.
static const Bitboard SpaceMask[2] = {0x000000003C3C3C00ULL, 0x003C3C3C00000000ULL};
enum { SPACE_CAP = 16, SPACE_DIVISOR = 18 };

// Scores attacks on enemy pieces from the view of Us. It reads the attack maps of both colours, so
// the piece evaluation of both must be finished first.
template <Color Us>
Score eval_threats(const Pos *pos, const AttackInfo *ai) {
  constexpr Color Them = Us ^ 1;
  const Bitboard them_pieces = pieces_c(pos, Them);
  const Bitboard non_pawns = them_pieces & ~pieces_p(pos, PAWN);
  Score score = 0;

  const Bitboard pawn_hits = non_pawns & ai->attacked_by[Us][PAWN];
  if (pawn_hits) {
    const Bitboard safe_pawns =
        pieces_cp(pos, Us, PAWN) & (ai->attacked_by[Us][0] | ~ai->attacked_by[Them][0]);
    const Bitboard safe_hits = pawn_attacks_bb(Us, safe_pawns) & pawn_hits;
    // Counts pieces hit, not pawns hitting: a piece attacked by two safe pawns counts once. With
    // two pieces hit and only one of them safely, the sum is S(182, 175) + S(71, 61) = S(253,
    // 236).
    score += score_mul(ThreatBySafePawn, popcount(safe_hits));
    if (safe_hits != pawn_hits) score += ThreatByHangingPawn;
  }

  const Bitboard strongly_protected =
      ai->attacked_by[Them][PAWN] | (ai->attacked_twice[Them] & ai->attacked_twice[Us]);
  const Bitboard defended = non_pawns & strongly_protected;
  const Bitboard weak = them_pieces & ~strongly_protected & ai->attacked_by[Us][0];

  if (defended | weak) {
    // Only weak can hold pawns, so a strongly protected pawn is no target here.
    Bitboard b = (defended | weak) & (ai->attacked_by[Us][KNIGHT] | ai->attacked_by[Us][BISHOP]);
    while (b) {
      const Square s = pop_lsb(&b);
      const PieceType pt = type_of_p(piece_on(pos, s));
      score += ThreatByMinor[pt];
      // A black knight on e5 has relative rank 3, counted from 0, and adds S(48, 9); on its own
      // back rank it would add nothing.
      if (pt != PAWN) score += score_mul(ThreatByRank, relative_rank_s(Them, s));
    }

    // A queen is a target even when protected; anything else must be weak.
    b = (pieces_cp(pos, Them, QUEEN) | weak) & ai->attacked_by[Us][ROOK];
    while (b) {
      const Square s = pop_lsb(&b);
      const PieceType pt = type_of_p(piece_on(pos, s));
      score += ThreatByRook[pt];
      if (pt != PAWN) score += score_mul(ThreatByRank, relative_rank_s(Them, s));
    }

    score += score_mul(Hanging, popcount(weak & ~ai->attacked_by[Them][0]));

    b = weak & ai->attacked_by[Us][KING];
    if (b) score += ThreatByKing[more_than_one(b)];
  }

  // Pawns that can advance safely and then attack a piece.
  const Bitboard rank2 = RankBB[relative_rank(Us, RANK_2)];
  const Bitboard rank7 = RankBB[relative_rank(Us, RANK_7)];
  Bitboard b = pieces_cp(pos, Us, PAWN) & ~rank7;
  // One shift serves both step lengths: e2, and e3 if it is empty, move together to e3 and e4.
  // Occupied landing squares are removed in the next statement.
  b = shift_up(Us, b | (shift_up(Us, b & rank2) & ~pieces(pos)));
  b &= ~pieces(pos) & ~ai->attacked_by[Them][PAWN] &
       (ai->attacked_by[Us][0] | ~ai->attacked_by[Them][0]);
  // Pieces that a pawn already attacks are left out, so a push earns credit only for a new threat.
  b = pawn_attacks_bb(Us, b) & them_pieces & ~ai->attacked_by[Us][PAWN];
  score += score_mul(ThreatByPawnPush, popcount(b));

  return score;
}

template <Color Us>
Score eval_passed(const Pos *pos, const AttackInfo *ai) {
  constexpr Color Them = Us ^ 1;
  const int up = pawn_push(Us);
  const Square our_king = king_square(pos, Us);
  const Square their_king = king_square(pos, Them);
  Score score = 0;

  Bitboard passed = ai->pe->passed_pawns[Us];
  while (passed) {
    const Square s = pop_lsb(&passed);
    const int r = relative_rank_s(Us, s) - 1;
    // Zero on the second and third ranks, then 2, 6, 12 and 20 from the fourth to the seventh, so
    // the king and path terms start at the fourth rank.
    const int rr = r * (r - 1);
    const Square block = s + up;
    Value mb = Passed[MG][r], eb = Passed[EG][r];

    const Bitboard path = ForwardBB[Us][s];
    const Bitboard hinder = path & (ai->attacked_by[Them][0] | pieces_c(pos, Them));

    if (rr > 0) {
      eb += rr * (5 * distance(their_king, block) - 2 * distance(our_king, block));
      // From the seventh rank, block is the promotion square and block + up would leave the board.
      if (relative_rank_s(Us, block) != RANK_8) eb -= rr * distance(our_king, block + up);

      if (!piece_on(pos, block)) {
        // Rooks and queens behind the pawn on its file, of either colour.
        const Bitboard majors =
            ForwardBB[Them][s] & pieces_pp(pos, ROOK, QUEEN) & attacks_rook(s, pieces(pos));
        // An own rook or queen behind the pawn backs the whole path, just as an enemy one makes
        // all of it unsafe.
        const Bitboard defended =
            (majors & pieces_c(pos, Us)) ? path : path & ai->attacked_by[Us][0];
        const Bitboard unsafe = (majors & pieces_c(pos, Them)) ? path : hinder;

        // A free and fully defended path on the sixth rank gives k = 18 + 6 = 24, adding 24 * 12 =
        // 288 to both values. Danger only beyond block lowers the 18 to 8, danger on block to 0.
        int k = !unsafe ? 18 : !(unsafe & SquareBB[block]) ? 8 : 0;
        if (defended == path)
          k += 6;
        else if (defended & SquareBB[block])
          k += 4;
        mb += k * rr;
        eb += k * rr;
      } else if (pieces_c(pos, Us) & SquareBB[block]) {
        mb += rr + 2 * r;
        eb += rr + 2 * r;
      }
    }

    // A candidate that is not yet passed after one step.
    if (pieces_cp(pos, Them, PAWN) & PassedPawnMask[Us][block]) {
      // Halves the rank, king and path terms; the hinder penalty and file bonus below apply in
      // full.
      mb /= 2;
      eb /= 2;
    }

    score += S(mb, eb) - score_mul(HinderPassedPawn, popcount(hinder)) + PassedFile[file_of(s)];
  }
  return score;
}

template <Color Us>
Score eval_space(const Pos *pos, const AttackInfo *ai) {
  constexpr Color Them = Us ^ 1;
  const Bitboard our_pawns = pieces_cp(pos, Us, PAWN);
  const Bitboard safe = SpaceMask[Us] & ~our_pawns & ~ai->attacked_by[Them][PAWN] &
                        (ai->attacked_by[Us][0] | ~ai->attacked_by[Them][0]);

  // Each pawn's square and up to three squares behind it.
  Bitboard behind = our_pawns;
  behind |= shift_down(Us, behind);
  // Shifts the two squares already set by two more: a pawn on e4 has e4 and e3, and now gains e2
  // and e1.
  behind |= shift_down(Us, shift_down(Us, behind));

  // A safe square behind a pawn counts twice; the pawns' own squares are not in safe.
  int bonus = popcount(safe) + popcount(behind & safe);
  if (bonus > SPACE_CAP) bonus = SPACE_CAP;
  // Pawns and king count as pieces here. Fourteen of them and one open file weigh 12, so a bonus
  // of 10 scores 10 * 144 / 18 = 80, in the middlegame only.
  const int weight = popcount(pieces_c(pos, Us)) - 2 * ai->pe->open_files;
  return S(bonus * weight * weight / SPACE_DIVISOR, 0);
}

template Score eval_threats<WHITE>(const Pos *, const AttackInfo *);
template Score eval_threats<BLACK>(const Pos *, const AttackInfo *);
template Score eval_passed<WHITE>(const Pos *, const AttackInfo *);
template Score eval_passed<BLACK>(const Pos *, const AttackInfo *);
template Score eval_space<WHITE>(const Pos *, const AttackInfo *);
template Score eval_space<BLACK>(const Pos *, const AttackInfo *);
