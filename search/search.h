// Alpha-beta and quiescence search, iterative deepening and the main
// thread's search driver.
#pragma once

#include "board/position.h"
#include "search/pool.h"

// One root move: its score and principal variation (starting with itself).
struct RootMove {
  int32_t pv_size;
  int32_t score;           // last search of this move; -INFINITE_VALUE if failed low or unsearched
  int32_t previous_score;  // score at the start of the current iteration
  int32_t tb_rank;         // tablebase rank, 0 when the root was not ranked
  Move pv[PLY_LIMIT];
};

struct RootMoves {
  int32_t size;
  RootMove move[MAX_MOVES];
};

// Search-wide state of the main thread, carried from iteration to iteration.
struct MainThreadInfo {
  int32_t easy_move_played;
  int32_t failed_low;
  double best_move_changes;
  Value previous_score;  // score of the move played after the previous search
};
extern MainThreadInfo mainThread;

// Easy-move detector: the first three moves of the best line and how long
// its third move has stayed the same.
struct EasyMoveManager {
  int32_t stable_cnt;
  Key expected_pos_key;
  Move em_pv[3];
};
extern EasyMoveManager EM;

extern int Reductions[2][2][64][64];  // [pv node][improving][depth][move count]
extern int FutilityMoveCounts[2][16];  // [improving][depth]
extern Value DrawValue[2];

// Start-up: reduction and move-count tables.
void search_init(void);

// The stop signal as the thread of pos obeys it: the main thread finishes
// depth 1 first, so that even a search stopped at once answers a searched
// move. Only read once the signal is up, so it costs nothing before.
static inline bool search_stopped_for(const Pos *pos) {
  return search_stopped() && (pos->thread_idx != 0 || pos->completed_depth != 0);
}

// Main search; called with depth >= 1. ss is pos->state.
Value search_PV(Pos *pos, State *ss, Value alpha, Value beta, Depth depth);
Value search_NonPV(Pos *pos, State *ss, Value alpha, Depth depth, bool cut_node);

// Quiescence search below depth 1; depth is 0 on the first call, negative below.
Value qsearch_PV(Pos *pos, State *ss, Value alpha, Value beta, Depth depth);
Value qsearch_PV_check(Pos *pos, State *ss, Value alpha, Value beta, Depth depth);
Value qsearch_NonPV(Pos *pos, State *ss, Value alpha, Depth depth);
Value qsearch_NonPV_check(Pos *pos, State *ss, Value alpha, Depth depth);

// Iterative deepening of one thread until stopped.
void thread_search(Pos *pos);
// The main thread's task: budget, search, best-thread choice, bestmove.
void mainthread_search(Pos *pos);

// Sorts count root moves by score, highest first, keeping ties in order.
void stable_sort(RootMove *rm, int count);
// Adds a ponder move to rm from the table; true when rm has two PV moves.
bool extract_ponder_from_tt(RootMove *rm, Pos *pos);
