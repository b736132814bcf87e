// Staged move picker and the history statistics that order quiet moves.
//
// The picker keeps its state in the current state record (pos->state), so a
// node's picker survives the searches of its children. Moves are generated
// lazily into the thread's move buffer, starting at the parent record's
// end_moves. Returned moves are pseudo-legal; the caller tests legality.
#pragma once

#include <atomic>

#include "board/position.h"

// Entries of a search thread's move buffer. Every record on the search path
// holds at most MAX_MOVES entries beyond its parent's, and the path is at most
// PLY_LIMIT records long plus the few records before the root.
enum { MOVE_BUFFER_SIZE = (PLY_LIMIT + 8) * MAX_MOVES };

// Picker stages (State::stage): the stage names the next step. The first
// killer is tried on leaving STAGE_GOOD_CAPTURES.
enum {
  STAGE_MAIN_TT,
  STAGE_CAPTURES_INIT,
  STAGE_GOOD_CAPTURES,
  STAGE_KILLER2,
  STAGE_COUNTER_MOVE,
  STAGE_QUIETS_INIT,
  STAGE_QUIETS,
  STAGE_BAD_CAPTURES,
  STAGE_EVASION_TT,
  STAGE_EVASIONS_INIT,
  STAGE_QS_CHECKS_TT,
  STAGE_QS_CHECKS_CAPTURES_INIT,
  STAGE_QS_CHECKS_CAPTURES,
  STAGE_QS_QUIET_CHECKS,
  STAGE_QS_TT,
  STAGE_QS_CAPTURES_INIT,
  STAGE_BEST_REMAINDER,
  STAGE_RECAPTURES_INIT,
  STAGE_RECAPTURES,
  STAGE_PROBCUT_TT,
  STAGE_PROBCUT_INIT,
  STAGE_PROBCUT_CAPTURES
};
// Bonuses of this size or more leave the statistics unchanged.
enum { HISTORY_BONUS_LIMIT = 324, CMH_DIVISOR = 936 };
// Ordering: among captures of equal victims the one nearer home comes first,
// CAPTURE_RANK_PENALTY per rank; captures among evasions lead by
// EVASION_CAPTURE_BONUS; below QUIET_SORT_ALL_DEPTH only the quiets with a
// positive history are sorted, the rest are tried in the order left.
enum { CAPTURE_RANK_PENALTY = 200, EVASION_CAPTURE_BONUS = 1 << 28, QUIET_SORT_ALL_DEPTH = 3 };

// A search thread's move-ordering statistics: its own tables and its
// counter-move history (shared with its node's threads in the
// OSKEL_SHARED_HISTORY build).
struct Histories {
  PieceToHistory *piece_to_history;
  CounterMoveTable *counter_move_table;
  FromToHistory *from_to_history;
  CounterMoveHistory *counter_move_history;
};

// --- picker -----------------------------------------------------------------

// Main search at depth d; the side to move's check status is taken from pos.
void picker_init_main(Pos *pos, const Histories *h, Move tt_move, Depth d);
// Quiescence search at depth d (0 or below).
void picker_init_qs(Pos *pos, Move tt_move, Depth d);
// Probcut: captures whose exchange value reaches threshold.
void picker_init_probcut(Pos *pos, Move tt_move, Value threshold);

// The next move of the node, or 0 when its moves are exhausted.
Move next_move(Pos *pos, const Histories *h);

// Orders the list from pos->state->cur_move to end_moves (exposed for tests).
void score_captures(Pos *pos);
void score_quiets(Pos *pos, const Histories *h);
void score_evasions(Pos *pos, const Histories *h);

// --- statistics ---------------------------------------------------------------

// Shared counter-move-history cells are read and written with relaxed atomics:
// lost or mixed updates between threads are tolerated, torn ones are not.
static_assert(std::atomic_ref<int16_t>::is_always_lock_free, "a cell is one plain access");
static inline int32_t cmh_get(const CounterMoveHistorySlice *slice, Piece pc, Square to) {
  return std::atomic_ref<int16_t>(const_cast<int16_t &>((*slice)[pc][to]))
      .load(std::memory_order_relaxed);
}

// Stands in for a missing slice (no move at that ply): every cell reads zero.
// It is never written; not const, as the cells are read as atomics.
extern CounterMoveHistorySlice CmhZeroSlice;

static inline const CounterMoveHistorySlice *cmh_or_zero(const CounterMoveHistorySlice *slice) {
  return slice ? slice : &CmhZeroSlice;
}

// Slice of the counter-move history for a move of pc to `to`.
static inline CounterMoveHistorySlice *cmh_slice_of(const Histories *h, Piece pc, Square to) {
  return &(*h->counter_move_history)[pc][to];
}

// Sum of the four history statistics of a quiet move m of pc from the node of
// record ss (the records 1, 2 and 4 plies back give the slices). It orders the
// quiets and steers the search's reductions; the mover is pc's colour, so it
// reads the same before and after m is made.
// s1, s2 and s4 are the slices 1, 2 and 4 plies back, none missing.
static inline int32_t quiet_history_in(const Histories *h, const CounterMoveHistorySlice *s1,
                                       const CounterMoveHistorySlice *s2,
                                       const CounterMoveHistorySlice *s4, Piece pc, Move m) {
  const Square to = to_sq(m);
  return (*h->piece_to_history)[pc][to] + cmh_get(s1, pc, to) + cmh_get(s2, pc, to) +
         cmh_get(s4, pc, to) + (*h->from_to_history)[color_of(pc)][from_to(m)];
}

static inline int32_t quiet_history(const Histories *h, const State *ss, Piece pc, Move m) {
  return quiet_history_in(h, cmh_or_zero((ss - 1)->cmh_slice), cmh_or_zero((ss - 2)->cmh_slice),
                          cmh_or_zero((ss - 4)->cmh_slice), pc, m);
}

// Rewards the best quiet move m, penalises quiets[0..quiets_count-1] and sets
// the killers and the counter move. pos is before m is made; ss its record.
void update_stats(Pos *pos, Histories *h, State *ss, Move m, const Move *quiets, int quiets_count,
                  int bonus);
// Counter-move-history update of pc to s in the slices 1, 2 and 4 plies before ss.
void update_cm_stats(State *ss, Piece pc, Square s, int bonus);

// Zeroes a thread's own tables (piece-to, counter-move and from-to history).
void history_clear(Histories *h);
// Zeroes one shared counter-move-history table.
void cmh_clear(CounterMoveHistory *table);
