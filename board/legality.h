// Legality of moves from untrusted sources, check detection and static
// exchange: the per-move queries of the generators, picker and searches.
#pragma once

#include "board/position.h"

// Whether the pseudo-legal move m leaves the own king unattacked.
int is_legal(const Pos *pos, Move m);
// The slow path of gives_check: special moves and possible discovered checks.
int gives_check_special(const Pos *pos, const State *st, Move m);
// Whether the exchange on the destination started by m gains at least
// threshold for the side making it.
int see_test(const Pos *pos, Move m, int threshold);

// Whether the legal move m checks the enemy king. st is the current state.
static inline int gives_check(const Pos *pos, const State *st, Move m) {
  if (type_of_m(m) == NORMAL && !(st->blockers[stm(pos) ^ 1] & pieces_c(pos, stm(pos))))
    return (st->check_squares[type_of_p(piece_on(pos, from_sq(m)))] & SquareBB[to_sq(m)]) != 0;
  return gives_check_special(pos, st, m);
}

// Capture test: a piece on the destination (castling excluded) or en passant.
static inline int is_capture(const Pos *pos, Move m) {
  return (piece_on(pos, to_sq(m)) && type_of_m(m) != CASTLING) || type_of_m(m) == ENPASSANT;
}
// A capture, or a promotion whether or not it captures.
static inline int is_capture_or_promotion(const Pos *pos, Move m) {
  return type_of_m(m) != NORMAL ? type_of_m(m) != CASTLING : piece_on(pos, to_sq(m)) != 0;
}
