// Making and taking back moves and null moves, and the prefetch key of a move.
#pragma once

#include "board/position.h"

// Plays the legal move m; gives_check is the result of gives_check() for it.
void do_move(Pos *pos, Move m, int gives_check);
// Takes back m, the move that led to the current state.
void undo_move(Pos *pos, Move m);
// Approximate key after m (no castling, en passant, promotion or rights),
// only for prefetching the transposition-table cluster of the child.
Key key_after(const Pos *pos, Move m);

static inline void prefetch_addr(const void *addr) { __builtin_prefetch(addr); }

// Null move: passes the turn (the side to move is not in check).
static inline void do_null_move(Pos *pos) {
  State *st = pos->state + 1;
  memcpy((void *)st, (const void *)pos->state, STATE_COPY_SIZE);
  pos->state = st;
  if (st->ep_square) {
    st->key ^= zob.enpassant[file_of(st->ep_square)];
    st->ep_square = 0;
  }
  st->key ^= zob.side;
  st->halfmove_clock += st->halfmove_clock < UINT8_MAX;
  st->reversible_plies = 0;
  st->last_move = NULL_MOVE;
  pos->side_to_move ^= 1;
  pos_set_check_info(pos);
}

static inline void undo_null_move(Pos *pos) {
  pos->state--;
  pos->side_to_move ^= 1;
}
