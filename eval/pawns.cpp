// Pawn structure: isolated, backward, unsupported, connected, doubled pawns
// and levers, plus the pawn sets the rest of the evaluation reads.
#include "eval/pawns.h"

#include <cstdlib>

// Scores pawn structure one colour at a time and caches the result by pawn key, so positions with
// the same pawns can share one evaluation. A probe that misses overwrites the slot, runs one pass
// per colour to fill that colour's sets, then derives the fields that compare both. Connected is
// built at run time, so pawns_init has to run before the first probe.
Score Connected[2][2][2][8];

namespace {

// [opposed]
const Score Isolated[2] = {S(45, 40), S(30, 27)};
const Score Backward[2] = {S(56, 33), S(41, 19)};
const Score Unsupported = S(17, 8);
const Score Doubled = S(18, 38);
// [relative rank]
const Score LeverBonus[8] = {S(0, 0),   S(0, 0),   S(0, 0), S(0, 0),
                             S(17, 16), S(33, 32), S(0, 0), S(0, 0)};

const int Seed[8] = {0, 8, 19, 13, 71, 94, 169, 324};

Score evaluate_pawns(const Pos *pos, PawnEntry *e, Color c) {
  const Color them = c ^ 1;
  const Bitboard ours = pieces_cp(pos, c, PAWN);
  const Bitboard theirs = pieces_cp(pos, them, PAWN);
  const Piece our_pawn = make_piece(c, PAWN);

  e->passed_pawns[c] = 0;
  e->pawn_attacks_span[c] = 0;
  // The slot may still hold a shelter score for other pawns; SQ_NONE marks it as not valid.
  e->king_squares[c] = SQ_NONE;
  e->semiopen_files[c] = 0xFF;
  e->pawn_attacks[c] = pawn_attacks_bb(c, ours);
  e->pawns_on_squares[c][1] = (uint8_t)popcount(ours & DarkSquares);
  e->pawns_on_squares[c][0] = (uint8_t)popcount(ours & ~DarkSquares);

  Score score = 0;
  for (Bitboard b = ours; b;) {
    const Square s = pop_lsb(&b);
    const int f = file_of(s);
    const int r = relative_rank_s(c, s);
    const Bitboard push = shift_up(c, SquareBB[s]);

    e->semiopen_files[c] &= (uint8_t) ~(1 << f);
    e->pawn_attacks_span[c] |= PawnAttackSpan[c][s];

    const bool opposed = theirs & ForwardBB[c][s];
    const Bitboard stoppers = theirs & PassedPawnMask[c][s];
    const Bitboard lever = theirs & StepAttacksBB[our_pawn][s];
    // A pawn on its last rank (only in malformed input) has no push square.
    const Bitboard lever_push = push ? theirs & StepAttacksBB[our_pawn][lsb(push)] : 0;
    // Only the square directly ahead counts, so a touching pair is charged once, for its rear
    // pawn.
    const bool doubled = ours & push;
    const Bitboard neighbours = ours & AdjacentFilesBB[f];
    const Bitboard phalanx = neighbours & RankBB[rank_of(s)];
    const Bitboard supported = neighbours & shift_up(them, RankBB[rank_of(s)]);

    bool backward = false;
    if (neighbours && !lever && r < RANK_5) {
      // Can it reach the rank of its rearmost neighbour or stopper without
      // meeting a stopper there or one attacking that square?
      const Bitboard rb = RankBB[rank_of(backmost_sq(c, neighbours | stoppers))];
      // White pawns on e3 and d4 against a black one on f5: the rearmost is d4, so rb is the
      // fourth rank, and f5 lies one rank beyond it on an adjacent file. That makes e3 backward.
      backward = (rb | shift_up(c, rb & AdjacentFilesBB[f])) & stoppers;
    }

    // Each stopper must be attackable now or after one push, with enough own pawns beside to
    // match. White e4 and d4 against a lone d6 qualify e4: one lever_push, one phalanx pawn.
    if (stoppers == (lever | lever_push) && !(ours & ForwardBB[c][s]) &&
        popcount(supported) >= popcount(lever) && popcount(phalanx) >= popcount(lever_push))
      e->passed_pawns[c] |= SquareBB[s];

    if (!neighbours)
      score -= Isolated[opposed];
    else if (backward)
      score -= Backward[opposed];
    else if (!supported)
      score -= Unsupported;

    if (supported | phalanx) score += Connected[opposed][phalanx != 0][more_than_one(supported)][r];
    if (doubled) score -= Doubled;
    if (lever) score += LeverBonus[r];
  }
  return score;
}

}  // namespace

void pawns_init(void) {
  for (int opposed = 0; opposed <= 1; opposed++)
    for (int phalanx = 0; phalanx <= 1; phalanx++)
      for (int more = 0; more <= 1; more++)
        for (int r = RANK_2; r <= RANK_7; r++) {
          // An unopposed phalanx pawn with two supporters at r = 3 gets 13 + 58 / 2 = 42, then 42
          // + 21 = 63, and 63 * 1 / 4 = 15 for the endgame. At r = 1 the endgame value is
          // negative.
          int v = Seed[r] + (phalanx ? (Seed[r + 1] - Seed[r]) / 2 : 0);
          if (opposed) v /= 2;
          if (more) v += v / 2;
          Connected[opposed][phalanx][more][r] = S(v, v * (r - 2) / 4);
        }
}

PawnEntry *pawn_probe(const Pos *pos, PawnEntry *table) {
  const Key key = pos->state->pawn_key;
  // The mask picks a valid slot for any key only while PAWN_TABLE_SIZE is a power of two.
  PawnEntry *e = &table[key & (PAWN_TABLE_SIZE - 1)];
  if (e->stored_key == key) return e;

  e->stored_key = key;
  e->score = evaluate_pawns(pos, e, WHITE) - evaluate_pawns(pos, e, BLACK);
  e->asymmetry = (uint8_t)popcount(e->semiopen_files[WHITE] ^ e->semiopen_files[BLACK]);
  e->open_files = (uint8_t)popcount(e->semiopen_files[WHITE] & e->semiopen_files[BLACK]);
  return e;
}

PawnEntry *pawn_table_alloc(void) {
  return (PawnEntry *)calloc(PAWN_TABLE_SIZE, sizeof(PawnEntry));
}

void pawn_table_free(PawnEntry *table) { free(table); }
