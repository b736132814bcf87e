// Perft: counts legal move sequences, the last ply by generation alone.
#include "uci/perft.h"

#include <cstdio>
#include <cstdlib>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "platform/io.h"

// Counts move paths depth first, playing and undoing each move, and takes the last ply from the
// length of its move list. Each list starts where its parent's ends, as recorded in the parent
// state's end_moves, so perft_root must set that field before it plays a root move and descends.
uint64_t perft_helper(Pos *pos, int r, uint64_t count) {
  ExtMove *m = (pos->state - 1)->end_moves;
  ExtMove *last = pos->state->end_moves = generate_legal(pos, m);
  for (; m < last; m++) {
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    if (r == 0)
      count += (uint64_t)(generate_legal(pos, last) - last);
    else
      count = perft_helper(pos, r - 1, count);
    undo_move(pos, m->move);
  }
  return count;
}

uint64_t perft_root(Pos *pos, int depth) {
  if (depth > PERFT_MAX_DEPTH) {
    fprintf(stderr, "perft depth %d is too deep (max %d)\n", depth, PERFT_MAX_DEPTH);
    return 0;
  }
  // Own move buffer: the root list plus one list per ply below it.
  int plies = depth > 1 ? depth : 1;
  ExtMove *buffer = (ExtMove *)malloc(sizeof(ExtMove) * MAX_MOVES * (size_t)(plies + 1));
  if (!buffer) {
    fprintf(stderr, "perft: out of memory\n");
    return 0;
  }
  // The caller's list end is put back before returning, since the field would otherwise point into
  // the freed buffer.
  ExtMove *saved_end = pos->state->end_moves;
  ExtMove *last = pos->state->end_moves = generate_legal(pos, buffer);
  uint64_t total = 0;
  char text[UCI_MOVE_BUF];
  for (ExtMove *m = buffer; m < last; m++) {
    uint64_t n = 1;
    if (depth >= 2) {
      do_move(pos, m->move, gives_check(pos, pos->state, m->move));
      // Depth 2 just counts the replies. Depth 3 passes r = 0, one more move played and then a
      // count; depth 4 passes r = 1.
      n = depth == 2 ? (uint64_t)(generate_legal(pos, last) - last)
                     : perft_helper(pos, depth - 3, 0);
      undo_move(pos, m->move);
    }
    out_printf("%s: %llu\n", uci_move(text, m->move, pos->chess960), (unsigned long long)n);
    out_flush();
    total += n;
  }
  pos->state->end_moves = saved_end;
  free(buffer);
  return total;
}
