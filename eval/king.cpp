// King safety: pawn shelter and storm (cached in the pawn entry), king
// danger from attacks and safe checks, and attacks into the king's flank.
#include "eval/eval_terms.h"

// [distance from the edge][relative rank of the own pawn, 0 = none]
static const Value ShelterWeakness[4][8] = {
    {100, 20, 10, 46, 82, 86, 98, 0},
    {116, 4, 28, 87, 94, 108, 104, 0},
    {109, 1, 59, 87, 62, 91, 116, 0},
    {75, 12, 43, 59, 90, 84, 112, 0},
};

// The order matches the first index of StormDanger, so the two must change together.
enum { BLOCKED_BY_KING, UNOPPOSED, BLOCKED_BY_PAWN, UNBLOCKED };

// [storm type][distance from the edge][relative rank of the enemy pawn, 0 = none]
static const Value StormDanger[4][4][8] = {
    {{0, -290, -274, 57, 41}, {0, 60, 144, 39, 13}, {0, 65, 141, 41, 34}, {0, 53, 127, 56, 14}},
    {{4, 73, 132, 46, 31}, {1, 64, 143, 26, 13}, {1, 47, 110, 44, 24}, {0, 72, 127, 50, 31}},
    {{0, 0, 79, 23, 1}, {0, 0, 148, 27, 2}, {0, 0, 161, 16, 1}, {0, 0, 171, 22, 15}},
    {{22, 45, 104, 62, 6}, {31, 30, 99, 39, 19}, {23, 29, 96, 41, 15}, {21, 23, 116, 41, 15}},
};

// [colour][king file]: the four files around the king on that colour's half
static const Bitboard KingFlank[2][8] = {
    {0x0000000F0F0F0F0FULL, 0x0000000F0F0F0F0FULL, 0x0000000F0F0F0F0FULL, 0x0000003C3C3C3C3CULL,
     0x0000003C3C3C3C3CULL, 0x000000F0F0F0F0F0ULL, 0x000000F0F0F0F0F0ULL, 0x000000F0F0F0F0F0ULL},
    {0x0F0F0F0F0F000000ULL, 0x0F0F0F0F0F000000ULL, 0x0F0F0F0F0F000000ULL, 0x3C3C3C3C3C000000ULL,
     0x3C3C3C3C3C000000ULL, 0xF0F0F0F0F0000000ULL, 0xF0F0F0F0F0000000ULL, 0xF0F0F0F0F0000000ULL},
};

enum {
  SHELTER_BASE = 258,
  KING_PAWN_DISTANCE_EG = -16,
  ATTACK_PRODUCT_CAP = 807,
  ADJACENT_ATTACK_WEIGHT = 101,
  UNDEFENDED_WEIGHT = 235,
  LOOSE_WEIGHT = 134,
  NO_QUEEN_REDUCTION = 717,
  DANGER_OFFSET = 5,
  QUEEN_CHECK = 745,
  ROOK_CHECK = 688,
  BISHOP_CHECK = 588,
  KNIGHT_CHECK = 924,
};

static const Score OtherCheck = S(10, 10);
static const Score FlankAttack = S(7, 0);
static const Score PawnlessFlank = S(20, 80);

// Only pawns level with the king or ahead of it count. The middle file is clamped to b..g so that
// three real files are always scanned: a king on h1 is judged on f, g and h.
Value shelter_value(const Pos *pos, Color c, Square ksq) {
  const Color them = c ^ 1;
  const Bitboard b = pieces_p(pos, PAWN) & (RankBB[rank_of(ksq)] | InFrontBB[c][rank_of(ksq)]);
  const Bitboard ours = b & pieces_c(pos, c);
  const Bitboard theirs = b & pieces_c(pos, them);
  const int kf = file_of(ksq);
  const int centre = kf < FILE_B ? FILE_B : kf > FILE_G ? FILE_G : kf;
  Value safety = SHELTER_BASE;

  for (int f = centre - 1; f <= centre + 1; f++) {
    Bitboard p = ours & FileBB[f];
    // Our rearmost pawn is the shelter, and below, the enemy pawn furthest towards us is the
    // storm. Rank 0 can mean "none" because pawns never stand on a back rank.
    const int rk_us = p ? relative_rank_s(c, backmost_sq(c, p)) : 0;
    p = theirs & FileBB[f];
    const int rk_them = p ? relative_rank_s(c, frontmost_sq(them, p)) : 0;
    const int e = f < 7 - f ? f : 7 - f;
    // A missing enemy pawn has rank 0 and matches neither blocked case, since both compare with at
    // least 1.
    const int type = f == kf && rk_them == relative_rank_s(c, ksq) + 1 ? BLOCKED_BY_KING
                     : rk_us == 0                                      ? UNOPPOSED
                     : rk_them == rk_us + 1                            ? BLOCKED_BY_PAWN
                                                                       : UNBLOCKED;
    // With a king on g1, pawns on f2, g2 and h2 and no enemy pawns, the files cost 1 + 23, 4 + 31
    // and 20 + 22, so 258 - 101 = 157 remains.
    safety -= ShelterWeakness[e][rk_us] + StormDanger[type][e][rk_them];
  }
  return safety;
}

// The king square and this colour's castling rights complete the cache key, as both change the
// result while the pawns stay the same.
Score king_shelter(const Pos *pos, PawnEntry *pe, Color c, Square ksq) {
  const int rights = castling_rights(pos) & ((WHITE_OO | WHITE_OOO) << (2 * c));
  if (pe->king_squares[c] == ksq && pe->castling_rights[c] == rights) return pe->king_safety[c];
  pe->king_squares[c] = (uint8_t)ksq;
  pe->castling_rights[c] = (uint8_t)rights;

  const Bitboard pawns = pieces_cp(pos, c, PAWN);
  // Stays 0 without own pawns, so the endgame half is then 0. A nearest pawn found at ring index 1
  // gives d = 2 and -32.
  int d = 0;
  if (pawns) {
    d = 1;
    while (d < 8 && !(DistanceRingBB[ksq][d - 1] & pawns)) d++;
  }

  Value bonus = shelter_value(pos, c, ksq);
  // While a right remains, the castled square's shelter replaces the present one if it is better.
  // Only pawns are judged, not whether castling is possible now.
  if (rights & (WHITE_OO << (2 * c))) {
    const Value v = shelter_value(pos, c, relative_square(c, SQ_G1));
    if (v > bonus) bonus = v;
  }
  if (rights & (WHITE_OOO << (2 * c))) {
    const Value v = shelter_value(pos, c, relative_square(c, SQ_C1));
    if (v > bonus) bonus = v;
  }
  return pe->king_safety[c] = S(bonus, KING_PAWN_DISTANCE_EG * d);
}

// Both colours' attack maps, the attacker counts, the king zone and the pawn entry in ai must be
// filled before this runs.
template <Color Us>
Score eval_king(const Pos *pos, AttackInfo *ai) {
  constexpr Color Them = Us ^ 1;
  const Square ksq = king_square(pos, Us);
  Score score = king_shelter(pos, ai->pe, Us, ksq);

  if (ai->king_attackers_count[Them] > 0) {
    // Squares next to the king that the enemy attacks and only the king defends.
    const Bitboard undefended =
        ai->attacked_by[Them][0] & ai->attacked_by[Us][KING] & ~ai->attacked_twice[Us];
    const Bitboard loose = ai->attacked_by[Them][0] & ~ai->attacked_by[Us][0] & ai->king_zone[Us] &
                           ~pieces_c(pos, Them);

    int product = ai->king_attackers_count[Them] * ai->king_attackers_weight[Them];
    // score still holds the shelter alone here, so a middlegame shelter of 157 takes 7 * 157 / 5 =
    // 219 off the danger. Any pinned piece counts as one more loose square.
    int danger = (product < ATTACK_PRODUCT_CAP ? product : ATTACK_PRODUCT_CAP) +
                 ADJACENT_ATTACK_WEIGHT * ai->king_adjacent_attacks[Them] +
                 UNDEFENDED_WEIGHT * popcount(undefended) +
                 LOOSE_WEIGHT * (popcount(loose) + (pinned_pieces(pos, Us) ? 1 : 0)) -
                 (pieces_cp(pos, Them, QUEEN) ? 0 : NO_QUEEN_REDUCTION) - 7 * mg_value(score) / 5 -
                 DANGER_OFFSET;

    // A square that only our king covers is still usable for a check when a second enemy piece
    // backs it up.
    Bitboard safe =
        ~pieces_c(pos, Them) & (~ai->attacked_by[Us][0] | (undefended & ai->attacked_twice[Them]));
    const Bitboard rook_lines = attacks_rook(ksq, pieces(pos));
    const Bitboard bishop_lines = attacks_bishop(ksq, pieces(pos));

    // Tested before safe is widened below, because the added squares are covered by our queen and
    // must not count for the enemy's.
    if ((rook_lines | bishop_lines) & ai->attacked_by[Them][QUEEN] & safe) danger += QUEEN_CHECK;

    // Squares the enemy attacks twice and we cover only with the queen are
    // safe for the other checks too.
    safe |= ai->attacked_twice[Them] & ~(ai->attacked_twice[Us] | pieces_c(pos, Them)) &
            ai->attacked_by[Us][QUEEN];
    // A blocked enemy pawn cannot clear its square for the checking piece, so such squares are
    // left out.
    const Bitboard other = ~(ai->attacked_by[Us][PAWN] |
                             (pieces_cp(pos, Them, PAWN) & shift_up(Us, pieces_p(pos, PAWN))));

    // Each piece type counts once however many checking squares it has, and a safe check rules out
    // the smaller deduction.
    Bitboard b = rook_lines & ai->attacked_by[Them][ROOK];
    if (b & safe)
      danger += ROOK_CHECK;
    else if (b & other)
      score -= OtherCheck;

    b = bishop_lines & ai->attacked_by[Them][BISHOP];
    if (b & safe)
      danger += BISHOP_CHECK;
    else if (b & other)
      score -= OtherCheck;

    b = attacks_knight(ksq) & ai->attacked_by[Them][KNIGHT];
    if (b & safe)
      danger += KNIGHT_CHECK;
    else if (b & other)
      score -= OtherCheck;

    // Converted only after all checks have been added, and charged to the middlegame half alone.
    score -= S(king_danger_penalty(danger), 0);
  }

  // Enemy attacks into the king's flank; squares attacked twice and not
  // covered by our pawns count double.
  const int kf = file_of(ksq);
  const Bitboard b = ai->attacked_by[Them][0] & KingFlank[Us][kf];
  // Six attacked squares, two of them attacked twice without our pawn cover, count as 8 and cost
  // S(56, 0).
  score -= score_mul(FlankAttack, popcount(b) + popcount(b & ai->attacked_twice[Them] &
                                                         ~ai->attacked_by[Us][PAWN]));

  // The two colours' masks together span all eight ranks of the four files, so a pawn of either
  // side anywhere on them avoids the penalty.
  if (!(pieces_p(pos, PAWN) & (KingFlank[WHITE][kf] | KingFlank[BLACK][kf])))
    score -= PawnlessFlank;

  return score;
}

// The template body is visible only here, so both colours are instantiated for callers elsewhere
// to link against.
template Score eval_king<WHITE>(const Pos *, AttackInfo *);
template Score eval_king<BLACK>(const Pos *, AttackInfo *);
