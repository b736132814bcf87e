// Time management: budgets from the clock, elapsed time and the clock check.
#include "search/timeman.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>

#include "eval/evaluate.h"
#include "platform/platform.h"
#include "search/output.h"
#include "search/pool.h"
#include "search/tune.h"

int64_t lastInfoTime;

// The moves planned for when no moves-to-go is given, the budget ratios and
// the move-importance curve are time factors of search/tune.h.

// Least budget of a timed search: enough to answer at all.
static const int64_t MinBudget = 1;

// Weight of the move at game ply p: early and middlegame moves matter most.
static double move_importance(int p) {
  const TimeValues &tf = TimeFactors;
  return pow(1 + exp((p - tf.move_importance_centre / 10.0) / (tf.move_importance_width / 100.0)),
             -(tf.move_importance_skew / 1000.0)) +
         DBL_MIN;
}

void timeman_init(void) { lastInfoTime = now_ms(); }

int64_t remaining(int64_t my_time, int moves_to_go, int ply, int slow_mover, int kind) {
  const double max_ratio = kind == TIME_OPTIMUM ? 1.0 : TimeFactors.max_ratio / 100.0;
  const double steal_ratio = kind == TIME_OPTIMUM ? 0.0 : TimeFactors.steal_ratio / 100.0;

  // A positive share for this move keeps the ratios defined.
  const double this_move = move_importance(ply) * std::max(slow_mover, 1) / 100;
  double others = 0;
  for (int i = 1; i < moves_to_go; i++) others += move_importance(ply + 2 * i);

  const double ratio1 = max_ratio * this_move / (max_ratio * this_move + others);
  const double ratio2 = (this_move + steal_ratio * others) / (this_move + others);
  return (int64_t)((double)my_time * std::min(ratio1, ratio2));
}

void time_init(SearchJob *job, int64_t *available_nodes, Color us, int ply) {
  LimitsType &limits = job->limits;
  TimeManagement &time = job->time;
  const int64_t min_thinking = job->settings.min_thinking_time;
  const int64_t overhead = job->settings.move_overhead;
  const int slow_mover = job->settings.slow_mover;
  const int npmsec = job->settings.nodes_time;

  time.on_clock = limits.time[us] != 0;
  // Node-based mode: the game's budget is fixed once, then counted in nodes.
  if (npmsec) {
    if (!*available_nodes) *available_nodes = (int64_t)npmsec * limits.time[us];
    limits.nodes_per_ms = npmsec;
    limits.inc[us] = saturate_i32((int64_t)limits.inc[us] * npmsec);
    limits.time[us] = saturate_i32(*available_nodes);
  }

  const int64_t my_time = limits.time[us], inc = limits.inc[us];
  int64_t optimum = std::max(my_time, min_thinking);
  int64_t maximum = optimum;
  time.start_time = limits.start_time;

  // Without a clock every hypothetical budget is 0 and the bounds stay at the
  // minimum thinking time: the loop, thousands of pow calls, is skipped (a
  // node-limited search, as datagen's, pays for it every move).
  const int horizon = TimeFactors.move_horizon;
  const int max_mtg = my_time == 0 && inc == 0 ? 0
                      : limits.movestogo       ? std::min(limits.movestogo, horizon)
                                               : horizon;
  for (int mtg = 1; mtg <= max_mtg; mtg++) {
    const int64_t hyp_time =
        std::max<int64_t>(0, my_time + inc * (mtg - 1) - overhead * (2 + std::min(mtg, 40)));
    optimum =
        std::min(optimum, min_thinking + remaining(hyp_time, mtg, ply, slow_mover, TIME_OPTIMUM));
    maximum =
        std::min(maximum, min_thinking + remaining(hyp_time, mtg, ply, slow_mover, TIME_MAXIMUM));
  }

  // Pondering gains thinking time on the opponent's clock.
  if (job->settings.ponder) optimum += optimum / 4;

  // Never plan past the clock: the minimum thinking time and the ponder
  // bonus give way to what is left once the move has been sent. Without a
  // clock (a bare "go") there is nothing to outlive; a node clock always counts.
  if (my_time != 0 || npmsec) {
    const int64_t clock_cap = std::max(my_time - overhead, MinBudget);
    optimum = std::min(optimum, clock_cap);
    maximum = std::min(maximum, clock_cap);
  }

  time.optimum_time = saturate_i32(optimum);
  time.maximum_time = saturate_i32(maximum);
}

void time_update_nodes(const SearchJob *job, int64_t *available_nodes, Color us, uint64_t nodes) {
  if (job->limits.nodes_per_ms) *available_nodes += job->limits.inc[us] - (int64_t)nodes;
}

bool time_management_in_use(const SearchJob *job) {
  const LimitsType &l = job->limits;
  if (l.infinite) return false;
  return job->time.on_clock || (!(l.movetime | l.mate | l.depth) && !l.nodes);
}

int64_t elapsed(const SearchJob *job) {
  return job->limits.nodes_per_ms ? (int64_t)threads_nodes_searched()
                                  : now_ms() - job->time.start_time;
}

void check_time(const SearchJob *job) {
  const LimitsType &limits = job->limits;
  const int64_t t = elapsed(job);

  // Any search thread may get here; losing an update only delays the hook.
  std::atomic_ref<int64_t> last_info(lastInfoTime);
  if (t + limits.start_time - last_info.load(std::memory_order_relaxed) >= 1000) {
    last_info.store(t + limits.start_time, std::memory_order_relaxed);
    dbg_print();
  }

  // A ponder search never stops on time or nodes; "ponderhit" clears the flag.
  if (limits_ponder(job)) return;

  if ((time_management_in_use(job) && t >= job->time.maximum_time - 9) ||
      (limits.movetime && t >= limits.movetime) ||
      (limits.nodes && threads_nodes_searched() >= (uint64_t)limits.nodes))
    signal_stop();
}
