// Perft: counts legal move sequences, the last ply by generation alone.
#include "uci/perft.h"

#include <cstdio>
#include <cstdlib>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "platform/io.h"

// How many nodes two plies above the leaves are counted between two looks
// at the stop test: a few milliseconds' worth even in sparse endgames.
enum { PERFT_POLL_NODES = 4096 };

struct PerftWatch {
  PerftStop stop;
  int countdown;
  bool stopped;
};

template <bool Watched>
static uint64_t count_paths(Pos *pos, int r, uint64_t count, PerftWatch *w) {
  ExtMove *m = (pos->state - 1)->end_moves;
  ExtMove *last = pos->state->end_moves = generate_legal(pos, m);
  if (Watched && r == 1 && --w->countdown <= 0) {
    w->countdown = PERFT_POLL_NODES;
    w->stopped = w->stop();
  }
  // The plies below the last watched one run unwatched, as fast as ever.
  for (; m < last; m++) {
    do_move(pos, m->move, gives_check(pos, pos->state, m->move));
    if (r == 0)
      count += (uint64_t)(generate_legal(pos, last) - last);
    else if (Watched && r > 1)
      count = count_paths<true>(pos, r - 1, count, w);
    else
      count = count_paths<false>(pos, r - 1, count, nullptr);
    undo_move(pos, m->move);
    if (Watched && w->stopped) break;
  }
  return count;
}

uint64_t perft_helper(Pos *pos, int r, uint64_t count) {
  return count_paths<false>(pos, r, count, nullptr);
}

uint64_t perft_root(Pos *pos, int depth, PerftStop stop, bool *stopped) {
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
  PerftWatch watch = {stop, 0, false};
  ExtMove *saved_end = pos->state->end_moves;
  ExtMove *last = pos->state->end_moves = generate_legal(pos, buffer);
  uint64_t total = 0;
  char text[UCI_MOVE_BUF];
  for (ExtMove *m = buffer; m < last && !(stop && (watch.stopped = stop())); m++) {
    uint64_t n = 1;
    if (depth >= 2) {
      do_move(pos, m->move, gives_check(pos, pos->state, m->move));
      n = depth == 2 ? (uint64_t)(generate_legal(pos, last) - last)
          : stop     ? count_paths<true>(pos, depth - 3, 0, &watch)
                     : count_paths<false>(pos, depth - 3, 0, nullptr);
      undo_move(pos, m->move);
    }
    if (watch.stopped) break;  // an unfinished count is no count
    out_printf("%s: %llu\n", uci_move(text, m->move, pos->chess960), (unsigned long long)n);
    out_flush();
    total += n;
  }
  if (stopped) *stopped = watch.stopped;
  pos->state->end_moves = saved_end;
  free(buffer);
  return total;
}
