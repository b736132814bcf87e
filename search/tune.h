// The search's tunable values, declared once: the network search's margins
// and reductions, and the time manager's factors (one set for both
// evaluations). A tune build (OSKEL_TUNE) makes every row a UCI spin option
// and reads the values from memory; the default build compiles them as
// constants. The classical search keeps the constants of search/search.h.
#pragma once

#include "search/search.h"

// Everything the search's steps read that depends on the evaluation's scale,
// in the units and order of search/search.h (lmr_divisor in hundredths).
struct SearchValues {
  Value razor_margin[RAZOR_DEPTH];
  Value child_futility_margin;
  Value null_eval_margin;
  int null_r_base, null_r_per_depth;
  Value null_r_eval_step;
  Value probcut_margin;
  Value iid_margin;
  Value parent_futility_base, parent_futility_margin;
  Value quiet_see_margin, capture_see_margin;
  int stat_score_offset, stat_score_per_ply;
  int lmr_divisor;
  Value qs_futility_margin;
  Value aspiration_delta, aspiration_widen;
  Value null_move_tempo;
};

constexpr SearchValues ClassicalValues = {
    {RAZOR_MARGIN[0], RAZOR_MARGIN[1], RAZOR_MARGIN[2], RAZOR_MARGIN[3]},
    CHILD_FUTILITY_MARGIN,
    NULL_EVAL_MARGIN,
    NULL_R_BASE,
    NULL_R_PER_DEPTH,
    NULL_R_EVAL_STEP,
    PROBCUT_MARGIN,
    IID_MARGIN,
    PARENT_FUTILITY_BASE,
    PARENT_FUTILITY_MARGIN,
    QUIET_SEE_MARGIN,
    CAPTURE_SEE_MARGIN,
    STAT_SCORE_OFFSET,
    STAT_SCORE_PER_PLY,
    LMR_DIVISOR,
    QS_FUTILITY_MARGIN,
    ASPIRATION_DELTA,
    ASPIRATION_WIDEN,
    NULL_MOVE_TEMPO,
};

// The network search's rows: option name, field, value, min, max, step. The
// values start as the classical ones until SPSA has tuned them.
#define NETWORK_TUNABLES(X)                                                              \
  X(razor_margin_1, razor_margin[1], RAZOR_MARGIN[1], 250, 900, 30)                      \
  X(razor_margin_2, razor_margin[2], RAZOR_MARGIN[2], 250, 900, 30)                      \
  X(razor_margin_3, razor_margin[3], RAZOR_MARGIN[3], 250, 900, 30)                      \
  X(child_futility_margin, child_futility_margin, CHILD_FUTILITY_MARGIN, 50, 300, 10)    \
  X(null_eval_margin, null_eval_margin, NULL_EVAL_MARGIN, 0, 100, 4)                     \
  X(null_r_base, null_r_base, NULL_R_BASE, 400, 1200, 40)                                \
  X(null_r_per_depth, null_r_per_depth, NULL_R_PER_DEPTH, 30, 110, 4)                    \
  X(null_r_eval_step, null_r_eval_step, NULL_R_EVAL_STEP, 80, 400, 12)                   \
  X(probcut_margin, probcut_margin, PROBCUT_MARGIN, 80, 400, 12)                         \
  X(iid_margin, iid_margin, IID_MARGIN, 100, 500, 16)                                    \
  X(parent_futility_base, parent_futility_base, PARENT_FUTILITY_BASE, 100, 500, 16)      \
  X(parent_futility_margin, parent_futility_margin, PARENT_FUTILITY_MARGIN, 80, 400, 12) \
  X(quiet_see_margin, quiet_see_margin, QUIET_SEE_MARGIN, 10, 80, 3)                     \
  X(capture_see_margin, capture_see_margin, CAPTURE_SEE_MARGIN, 100, 400, 15)            \
  X(stat_score_offset, stat_score_offset, STAT_SCORE_OFFSET, 2000, 16000, 500)           \
  X(stat_score_per_ply, stat_score_per_ply, STAT_SCORE_PER_PLY, 8000, 40000, 1000)       \
  X(lmr_divisor, lmr_divisor, LMR_DIVISOR, 120, 320, 8)                                  \
  X(qs_futility_margin, qs_futility_margin, QS_FUTILITY_MARGIN, 40, 250, 8)              \
  X(aspiration_delta, aspiration_delta, ASPIRATION_DELTA, 8, 40, 2)                      \
  X(aspiration_widen, aspiration_widen, ASPIRATION_WIDEN, 0, 20, 1)                      \
  X(null_move_tempo, null_move_tempo, NULL_MOVE_TEMPO, 0, 80, 4)

// The time manager's factors, in integers: the move-importance curve
// (1 + exp((ply - centre / 10) / (width / 100)))^(-skew / 1000) over a
// horizon of move_horizon moves, the maximum budget's ratios (max_ratio and
// steal_ratio in hundredths), the share of the best-move changes kept from
// one iteration to the next (thousandths), and the improving factor of the
// stop decision: improving_base + improving_failed_low if the iteration
// failed low, minus improving_per_cp per unit of score gained since the last
// move, clamped to improving_min .. improving_max (the ranges keep min below
// max).
#define TIME_TUNABLES(X)                                                 \
  X(move_horizon, move_horizon, 50, 20, 80, 3)                           \
  X(move_importance_centre, move_importance_centre, 584, 400, 800, 20)   \
  X(move_importance_width, move_importance_width, 764, 400, 1200, 40)    \
  X(move_importance_skew, move_importance_skew, 183, 80, 300, 10)        \
  X(max_ratio, max_ratio, 709, 300, 1200, 40)                            \
  X(steal_ratio, steal_ratio, 35, 0, 80, 3)                              \
  X(best_move_changes_decay, best_move_changes_decay, 505, 200, 900, 25) \
  X(improving_base, improving_base, 357, 200, 600, 20)                   \
  X(improving_failed_low, improving_failed_low, 119, 0, 300, 12)         \
  X(improving_per_cp, improving_per_cp, 6, 0, 20, 1)                     \
  X(improving_min, improving_min, 229, 100, 400, 15)                     \
  X(improving_max, improving_max, 715, 400, 1200, 35)

struct TimeValues {
#define TUNE_FIELD(name, field, value, lo, hi, step) int field;
  TIME_TUNABLES(TUNE_FIELD)
#undef TUNE_FIELD
};

// The tables' values: the network's over a copy of the classical record
// (razor_margin[0] is never read), the time factors over an empty one.
constexpr SearchValues network_values_compiled(void) {
  SearchValues v = ClassicalValues;
#define TUNE_SET(name, field, value, lo, hi, step) v.field = value;
  NETWORK_TUNABLES(TUNE_SET)
  return v;
}
constexpr TimeValues time_values_compiled(void) {
  TimeValues v{};
  TIME_TUNABLES(TUNE_SET)
#undef TUNE_SET
  return v;
}

#ifdef OSKEL_TUNE
// Written only by tune_apply, with no search running.
extern SearchValues NetworkValues;
extern TimeValues TimeFactors;
#else
constexpr SearchValues NetworkValues = network_values_compiled();
constexpr TimeValues TimeFactors = time_values_compiled();
#endif

template <bool Network>
constexpr const SearchValues &search_values(void) {
  if constexpr (Network)
    return NetworkValues;
  else
    return ClassicalValues;
}

// One row of either table, for the options and the `tune` listing.
struct TuneRow {
  const char *name;
  int value;  // compiled
  int min, max, step;
};
#define TUNE_ROW(name, field, value, lo, hi, step) {#name, value, lo, hi, step},
constexpr TuneRow TuneRows[] = {NETWORK_TUNABLES(TUNE_ROW) TIME_TUNABLES(TUNE_ROW)};
#undef TUNE_ROW
enum { TUNE_COUNT = sizeof(TuneRows) / sizeof(TuneRows[0]) };
// SPSA's learning rate, the same for every row.
constexpr double TUNE_RATE = 0.002;

// The value of row i the next search uses: the compiled one, or in a tune
// build the last requested.
int tune_value(int i);
// Tune build: asks for row i's value (within its range) for the next search.
void tune_request(int i, int value);
// Puts the requested values in force (with no search running); nothing to
// do in the default build.
void tune_apply(void);
