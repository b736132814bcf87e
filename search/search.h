// Alpha-beta and quiescence search, iterative deepening and the main
// thread's search driver.
#pragma once

#include "board/makemove.h"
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

// --- Tuning numbers ------------------------------------------------------------
// Every margin and threshold of the search, its quiescence and its driver, in
// the order of the steps that use them (the step numbers are those of the
// comments in search.cpp, qsearch.cpp and driver.cpp). Depths are in plies,
// values in internal units (a pawn is PAWN_VALUE_EG in the endgame). These
// are the classical search's; the network's search has its own values of
// those that depend on the evaluation, in search/tune.h, with the time
// manager's factors.

// Polling (step 2): nodes between looks at the clock; with a node limit N,
// every N / POLL_NODE_LIMIT_SHARE nodes when that is sooner.
constexpr int POLL_INTERVAL = 4096;
constexpr int POLL_NODE_LIMIT_SHARE = 1024;
// Tablebases (step 9): exact results are stored this much deeper.
constexpr Depth TB_STORE_DEPTH_BONUS = 6;
// Static evaluation after a null move (step 10, quiescence step 6): the
// parent's negated, plus the tempo the parent had and the child now has
// (twice the evaluation's TEMPO of 20).
constexpr Value NULL_MOVE_TEMPO = 40;
// Razoring (step 12): below this depth, with these margins by depth (the
// search is never called at depth 0).
constexpr Depth RAZOR_DEPTH = 4;
constexpr Value RAZOR_MARGIN[RAZOR_DEPTH] = {483, 570, 603, 554};
// Futility of the child (step 13): below this depth, this margin per ply.
constexpr Depth CHILD_FUTILITY_DEPTH = 7;
constexpr Value CHILD_FUTILITY_MARGIN = 150;
// Null move (step 14): the static evaluation may lie below beta by
// NULL_EVAL_MARGIN per ply above NULL_EVAL_DEPTH (and must clear it by as much
// per ply below), and is not looked at from NULL_ANY_EVAL_DEPTH; the reduction is
// (NULL_R_BASE + NULL_R_PER_DEPTH * depth) / NULL_R_SCALE plus one per
// NULL_R_EVAL_STEP that eval exceeds beta, at most NULL_R_EVAL_MAX; from
// NULL_VERIFY_DEPTH (or near a win) a cutoff is verified.
constexpr Value NULL_EVAL_MARGIN = 35;
constexpr Depth NULL_EVAL_DEPTH = 6;
constexpr Depth NULL_ANY_EVAL_DEPTH = 13;
constexpr int NULL_R_BASE = 823;
constexpr int NULL_R_PER_DEPTH = 67;
constexpr int NULL_R_SCALE = 256;
constexpr Value NULL_R_EVAL_STEP = 188;
constexpr Depth NULL_R_EVAL_MAX = 3;
constexpr Depth NULL_VERIFY_DEPTH = 12;
// Probcut (step 15): from this depth, beta raised by the margin, searched
// this much shallower.
constexpr Depth PROBCUT_DEPTH = 5;
constexpr Value PROBCUT_MARGIN = 200;
constexpr Depth PROBCUT_REDUCTION = 4;
// Internal iterative deepening (step 16): from this depth, at non-PV nodes
// only when the static evaluation plus the margin reaches beta.
constexpr Depth IID_DEPTH = 6;
constexpr Value IID_MARGIN = 256;
// Singular extension (steps 17 and 18.7): from this depth, with a stored
// lower bound at most SINGULAR_TT_DEPTH_LAG plies shallower; the other moves
// are searched at half depth against the TT value less this much per ply.
constexpr Depth SINGULAR_DEPTH = 8;
constexpr Depth SINGULAR_TT_DEPTH_LAG = 3;
constexpr int SINGULAR_MARGIN_PER_PLY = 2;
// Quiet moves kept for the history penalty (step 18.18).
constexpr int MAX_QUIETS = 64;
// Move-count pruning (step 18.6) below the depth FutilityMoveCounts covers.
constexpr Depth MOVE_COUNT_PRUNING_DEPTH = 16;
// Pruning at shallow depth (step 18.9): advanced pawn pushes are spared while
// the non-pawn material of both sides is below ENDGAME_MATERIAL; then the
// counter-move-history, parent-futility and exchange limits on the reduced
// depth, and the exchange limit of captures and checks on the depth.
constexpr Value ENDGAME_MATERIAL = 5000;
constexpr Depth CMH_PRUNING_DEPTH = 3;
constexpr Depth PARENT_FUTILITY_DEPTH = 7;
constexpr Value PARENT_FUTILITY_BASE = 256;
constexpr Value PARENT_FUTILITY_MARGIN = 200;
constexpr Depth QUIET_SEE_DEPTH = 8;
constexpr Value QUIET_SEE_MARGIN = 35;
constexpr Depth CAPTURE_SEE_DEPTH = 7;
constexpr Value CAPTURE_SEE_MARGIN = PAWN_VALUE_EG;
// Late-move reductions (step 18.12): from this depth; expected cut nodes
// reduce by LMR_CUT_NODE more, moves escaping a capture by LMR_ESCAPE less;
// the history score is centred on STAT_SCORE_OFFSET and takes one ply off
// per STAT_SCORE_PER_PLY.
constexpr Depth LMR_DEPTH = 3;
constexpr Depth LMR_CUT_NODE = 2;
constexpr Depth LMR_ESCAPE = 2;
constexpr int STAT_SCORE_OFFSET = 8000;
constexpr int STAT_SCORE_PER_PLY = 20000;
// The reduction grows as log(depth) * log(move count) / (LMR_DIVISOR / 100).
constexpr int LMR_DIVISOR = 200;
// A fail low rewards the previous quiet move from this depth (step 19).
constexpr Depth PRIOR_MOVE_BONUS_DEPTH = 3;
// Quiescence futility (quiescence step 6): stand pat plus this margin.
constexpr Value QS_FUTILITY_MARGIN = 128;

// Aspiration windows (driver step 7.2): from this depth, this half-width
// around the previous score, widened by a quarter plus a constant per failure.
constexpr Depth ASPIRATION_DEPTH = 5;
constexpr Value ASPIRATION_DELTA = 18;
constexpr Value ASPIRATION_WIDEN = 5;
// Info lines and currmove (step 18.3, driver steps 7.3.4 and 7.5): none before this much
// elapsed time (milliseconds, or nodes with nodes-per-millisecond time), so
// that short searches print only their final lines.
constexpr int64_t INFO_DELAY = 3000;
// Stop decision (driver step 9.4): the budget used is optimum × instability ×
// improving factor / IMPROVING_SCALE; the improving factor and the share of
// the best-move changes kept from one iteration to the next (driver step 5)
// are time factors of search/tune.h.
constexpr int IMPROVING_SCALE = 628;
// Easy move (driver steps 9.4, 9.5 and 4): played once the best move has hardly
// changed (fewer best-move changes than this) and this share of the optimum
// time has passed; remembered for the next search once its line has held for
// EASY_MOVE_STABLE iterations.
constexpr double EASY_MOVE_CHANGES = 0.03;
constexpr int EASY_MOVE_TIME_NUM = 5;
constexpr int EASY_MOVE_TIME_DEN = 44;
constexpr int EASY_MOVE_STABLE = 6;

// A reduction is at most lround(log(63)^2 / 2) + 1 = 10 plies: bytes keep the
// table at 16 KiB, within the first-level cache beside the search's data.
// The network's search has a table of its own, from its own divisor.
extern uint8_t Reductions[2][2][64][64];  // [pv node][improving][depth][move count]
extern uint8_t NetworkReductions[2][2][64][64];
extern int FutilityMoveCounts[2][MOVE_COUNT_PRUNING_DEPTH];  // [improving][depth]

// Start-up: reduction and move-count tables.
void search_init(void);
// Fills both reduction tables from their divisors (again when a tune build's
// network divisor changes).
void reductions_init(void);

// The stop signal as thread th obeys it: the main thread finishes depth 1
// first, so that even a search stopped at once answers a searched move. Only
// read once the signal is up, so it costs nothing before.
static inline bool search_stopped_for(const SearchThread *th) {
  return search_stopped() && (th->thread_idx != 0 || th->completed_depth != 0);
}

// Makes m on the thread's board: counts the node (other threads sum the
// counters while this one searches) and fetches the table entries the
// evaluation of the new position reads.
static inline void search_do_move(SearchThread *th, Move m, int gives_check) {
  std::atomic_ref<uint64_t>(th->nodes).store(th->nodes + 1, std::memory_order_relaxed);
  do_move(&th->pos, m, gives_check);
  eval_prefetch(&th->eval, th->pos.state - 1, th->pos.state);
}

// Writes move followed by the child's line into pv (a null child adds nothing).
static inline void update_pv(Move *pv, Move move, const Move *child) {
  *pv++ = move;
  if (child)
    while (*child) *pv++ = *child++;
  *pv = 0;
}

// A pawn move from beyond the mover's fourth rank: spared by the futility and
// count pruning of both searches, as it may be on its way to promote.
static inline bool advanced_pawn_push(const Pos *pos, Move m) {
  return type_of_p(moved_piece(pos, m)) == PAWN && relative_rank_s(stm(pos), from_sq(m)) > RANK_4;
}

// Main search of th's board; called with depth >= 1. ss is th->pos.state.
// Network: the evaluation in use is the network, whose search has margins of
// its own (search/tune.h); the two are compiled apart, so that neither pays
// for the other's values.
template <bool Network>
Value search_PV(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth);
template <bool Network>
Value search_NonPV(SearchThread *th, State *ss, Value alpha, Depth depth, bool cut_node);

// Quiescence search below depth 1; depth is 0 on the first call, negative below.
template <bool Network>
Value qsearch_PV(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth);
template <bool Network>
Value qsearch_PV_check(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth);
template <bool Network>
Value qsearch_NonPV(SearchThread *th, State *ss, Value alpha, Depth depth);
template <bool Network>
Value qsearch_NonPV_check(SearchThread *th, State *ss, Value alpha, Depth depth);

// Iterative deepening of one thread until stopped.
void thread_search(SearchThread *th);
// The main thread's task: budget, search, best-thread choice, bestmove.
void mainthread_search(SearchThread *th);

// Sorts count root moves by score, highest first, keeping ties in order.
void stable_sort(RootMove *rm, int count);
// Adds a ponder move to rm from the table; true when rm has two PV moves.
bool extract_ponder_from_tt(RootMove *rm, SearchThread *th);
