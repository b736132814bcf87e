// Pseudo-legality of moves from untrusted sources (the transposition table,
// killers, counter moves): whether the generators could have produced them.
#include "board/legality.h"
#include "moves/movegen.h"

int is_pseudo_legal(const Pos *pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  int type = type_of_m(m);
  Piece pc = piece_on(pos, from);
  Bitboard checkers = pos->state->checkers;

  if (!pc || color_of(pc) != us) return 0;
  // Beyond the rule: no generator sets promotion bits on other move types.
  if ((m & 0x3000) && type != PROMOTION) return 0;

  // Castling: exactly one of the generated quiet moves.
  if (type == CASTLING) {
    if (checkers) return 0;
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_quiets(pos, list);
    for (ExtMove *e = list; e < end; e++)
      if (e->move == m) return 1;
    return 0;
  }

  if (pieces_c(pos, us) & SquareBB[to]) return 0;

  if (type_of_p(pc) == PAWN) {
    int up = pawn_push(us);
    if (type == ENPASSANT) {
      // Final answer. Beyond the rule, an en-passant capture while in check
      // must take the single checker, as only then do the evasions make it.
      if (!pos->state->ep_square || to != pos->state->ep_square ||
          !(attacks_pawn(us, from) & SquareBB[to]))
        return 0;
      return !checkers || checkers == SquareBB[to - up];
    }
    bool last_rank = relative_rank_s(us, to) == RANK_8;
    if (type == NORMAL && last_rank) return 0;
    bool capture = (attacks_pawn(us, from) & SquareBB[to] & pieces_c(pos, them)) != 0;
    bool single = to == from + up && !piece_on(pos, to);
    if (type == NORMAL) {
      bool dbl = to == from + 2 * up && relative_rank_s(us, from) == RANK_2 && !piece_on(pos, to) &&
                 !piece_on(pos, to - up);
      if (!capture && !single && !dbl) return 0;
    } else {  // promotion (beyond the rule: onto the last rank only)
      if (!last_rank || (!capture && !single)) return 0;
    }
  } else {
    if (type != NORMAL) return 0;
    if (!(attacks_bb(type_of_p(pc), from, pieces(pos)) & SquareBB[to])) return 0;
    if (type_of_p(pc) == KING) {
      // A king in check may not step back along the checking line.
      if (checkers)
        return !(attackers_to_occ(pos, to, pieces(pos) ^ SquareBB[from]) & pieces_c(pos, them));
      return 1;
    }
  }

  // Non-king moves in check must capture the checker or block it.
  if (checkers) {
    if (more_than_one(checkers)) return 0;
    Square ksq = king_square(pos, us);
    if (!((BetweenBB[lsb(checkers)][ksq] | checkers) & SquareBB[to])) return 0;
  }
  return 1;
}
