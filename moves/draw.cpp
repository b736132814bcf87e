// Draw detection by the fifty-move rule and by repetition. The fifty-move
// rule needs to know whether a checked side has a legal move, so it lives
// beside move generation.
#include "moves/movegen.h"

// Whether the side to move (in check) has a legal move.
static int has_legal_move(const Pos *pos) {
  ExtMove *list = (pos->state - 1)->end_moves;
  if (list) return generate_legal(pos, list) != list;
  ExtMove local[MAX_MOVES];
  return generate_legal(pos, local) != local;
}

int is_draw(const Pos *pos) {
  const State *st = pos->state;
  if (st->halfmove_clock >= 100)
    // A checkmate on the hundredth ply is not a draw.
    return !st->checkers || has_legal_move(pos);
  int window = st->reversible_plies;
  for (int i = 4; i <= window; i += 2)
    if ((st - i)->key == st->key) return 1;
  return 0;
}
