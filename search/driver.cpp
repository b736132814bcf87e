// Iterative deepening with aspiration windows and multi-PV, and the main
// thread's task: time budget, stop decisions, best thread, bestmove. Both read
// as numbered walks; their tuning numbers are named in search/search.h and
// search/tune.h.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/legality.h"
#include "board/makemove.h"
#include "eval/nnue.h"
#include "moves/movegen.h"
#include "platform/io.h"
#include "search/output.h"
#include "search/search.h"
#include "search/skill.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/tune.h"
#include "search/pool.h"
#include "search/limits.h"
#include "search/settings.h"

// Depth-skipping pattern of the helpers (1 = skip), one row per thread index.
enum { HALF_DENSITY_ROWS = 20 };
static const int HalfDensity[HALF_DENSITY_ROWS][8] = {
    {0, 1},
    {1, 0},
    {0, 0, 1, 1},
    {0, 1, 1, 0},
    {1, 1, 0, 0},
    {1, 0, 0, 1},
    {0, 0, 0, 1, 1, 1},
    {0, 0, 1, 1, 1, 0},
    {0, 1, 1, 1, 0, 0},
    {1, 1, 1, 0, 0, 0},
    {1, 1, 0, 0, 0, 1},
    {1, 0, 0, 0, 1, 1},
    {0, 0, 0, 0, 1, 1, 1, 1},
    {0, 0, 0, 1, 1, 1, 1, 0},
    {0, 0, 1, 1, 1, 1, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 1, 1, 1, 0, 0, 0, 0},
    {1, 1, 1, 0, 0, 0, 0, 1},
    {1, 1, 0, 0, 0, 0, 1, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
};
static const int HalfDensityRowSize[HALF_DENSITY_ROWS] = {2, 2, 4, 4, 4, 4, 6, 6, 6, 6,
                                                          6, 6, 8, 8, 8, 8, 8, 8, 8, 8};

static void em_clear(EasyMoveManager *em) { *em = EasyMoveManager{}; }

void stable_sort(RootMove *rm, int count) {
  stable_sort_desc(rm, rm + count, [](const RootMove &m) { return m.score; });
}

// The main thread's root depth, read by the helpers for the depth limit.
static inline int32_t root_depth_of(const SearchThread *th) {
  return std::atomic_ref<int32_t>(const_cast<int32_t &>(th->root_depth))
      .load(std::memory_order_relaxed);
}

static void print_pv_locked(SearchThread *th, Depth d, Value alpha, Value beta) {
  mutex_lock(&io_mutex);
  uci_print_pv(th, d, alpha, beta);
  mutex_unlock(&io_mutex);
}

void thread_search(SearchThread *th) {
  Pos *pos = &th->pos;
  SearchJob *job = th->job;
  MainThreadInfo *mi = &Threads.main_info;  // the main thread's only
  EasyMoveManager *em = &mi->easy_move;
  State *ss = pos->state;
  const bool is_main = th->thread_idx == 0;
  RootMoves *rms = th->root_moves;
  RootMove *rm = rms->move;
  // The evaluation changes only between searches.
  const bool network = eval_use_network;
  const SearchValues &sv = network ? search_values<true>() : search_values<false>();

  // 1. Clean records around the root, the move buffer's start, and the plies.
  for (State *s = ss - 5; s < ss + 3; s++)
    memset((char *)s + offsetof(State, pv), 0, offsetof(State, counter_move) - offsetof(State, pv));
  (ss - 1)->end_moves = th->move_buffer;
  for (int i = 0; i < PLY_LIMIT; i++) {
    ss[i].ply = (uint8_t)(i + 1);
    ss[i].skip_early_pruning = false;
  }
  th->completed_depth = 0;

  // 2. Main thread: take the easy move the last search expected, and start
  // the per-search counters afresh.
  Move easy_move = 0;
  if (is_main) {
    easy_move = em->expected_pos_key == pos_key(pos) ? em->em_pv[2] : 0;
    em_clear(em);
    // The table's generation was advanced before the helpers were woken.
    mi->failed_low = mi->easy_move_played = 0;
    mi->best_move_changes = 0.0;
  }

  // 3. Full window, and the number of lines to search.
  Value best_value = -INFINITE_VALUE, delta = -INFINITE_VALUE, alpha = -INFINITE_VALUE;
  Value beta = INFINITE_VALUE;
  // A weakened search looks at several lines, shown only as far as MultiPV asks.
  const int shown_pv = std::min(job->settings.multi_pv, (int)rms->size);
  const int multi_pv =
      std::min(skill_multi_pv(&job->skill, job->settings.multi_pv), (int)rms->size);
  // Deepest iteration: the depth limit, or the level's when that is lower.
  int depth_limit = job->limits.depth;
  if (job->skill.enabled && (!depth_limit || job->skill.depth < depth_limit))
    depth_limit = job->skill.depth;
  SearchThread *main = main_thread();

  while (true) {
    // 4. Next iteration, unless the ply range, the stop signal or the depth limit ends it.
    const int32_t depth = th->root_depth + 1;
    std::atomic_ref<int32_t>(th->root_depth).store(depth, std::memory_order_relaxed);
    if (depth >= PLY_LIMIT || search_stopped_for(th) ||
        (depth_limit && root_depth_of(main) > depth_limit))
      break;

    // 5. Helpers skip depths in staggered phases so that they spread out;
    // the main thread lets older best-move changes fade.
    if (!is_main) {
      const int r = (th->thread_idx - 1) % HALF_DENSITY_ROWS;
      if (HalfDensity[r][(depth + pos->game_ply) % HalfDensityRowSize[r]]) continue;
    } else {
      mi->failed_low = 0;
      mi->best_move_changes *= TimeFactors.best_move_changes_decay / 1000.0;
    }

    // 6. Remember the scores of the last iteration: they centre the windows.
    for (int i = 0; i < rms->size; i++) rm[i].previous_score = rm[i].score;

    // 7. One search per line, best line first.
    int pv_first = 0;
    th->pv_last = 0;
    for (th->pv_idx = 0; th->pv_idx < multi_pv && !search_stopped_for(th); th->pv_idx++) {
      // 7.1. Root moves of one tablebase rank are searched together.
      if (th->pv_idx == th->pv_last) {
        pv_first = th->pv_idx;
        for (th->pv_last = th->pv_idx + 1; th->pv_last < rms->size; th->pv_last++)
          if (rm[th->pv_last].tb_rank != rm[pv_first].tb_rank) break;
      }

      // 7.2. Aspiration window: a narrow window around the previous score
      // searches faster while the score holds.
      if (depth >= ASPIRATION_DEPTH) {
        delta = sv.aspiration_delta;
        alpha = std::max(rm[th->pv_idx].previous_score - delta, -INFINITE_VALUE);
        beta = std::min(rm[th->pv_idx].previous_score + delta, INFINITE_VALUE);
      }

      // 7.3. Search until the score falls inside the window.
      while (true) {
        // 7.3.1. Search the root; 7.3.2. the searched group's best first.
        best_value = network ? search_PV<true>(th, ss, alpha, beta, depth)
                             : search_PV<false>(th, ss, alpha, beta, depth);
        stable_sort(rm + th->pv_idx, th->pv_last - th->pv_idx);
        // 7.3.3. A stopped search ends the iteration.
        if (search_stopped_for(th)) break;

        // 7.3.4. A long search shows a failed window's bound.
        if (is_main && multi_pv == 1 && (best_value <= alpha || best_value >= beta) &&
            elapsed(job) > INFO_DELAY)
          print_pv_locked(th, depth, alpha, beta);

        // 7.3.5. Widen the window on the failing side, or leave.
        if (best_value <= alpha) {
          // Fail low: widen downwards and re-centre the upper bound.
          beta = (alpha + beta) / 2;
          alpha = std::max(best_value - delta, -INFINITE_VALUE);
          if (is_main) {
            mi->failed_low = 1;
            Signals.stop_on_ponderhit.store(0, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
          }
        } else if (best_value >= beta) {
          // Fail high: widen upwards and re-centre the lower bound.
          alpha = (alpha + beta) / 2;
          beta = std::min(best_value + delta, INFINITE_VALUE);
        } else
          break;
        // 7.3.6. Each failure widens faster than the last.
        delta += delta / 4 + sv.aspiration_widen;
      }

      // 7.4. Lines searched so far in order, best first.
      stable_sort(rm + pv_first, th->pv_idx - pv_first + 1);

      // 7.5. Report the lines: at the end of an iteration, or as they come in
      // a long search. Lines beyond the shown ones do not repeat the shown ones' report.
      if (is_main && (search_stopped_for(th) || th->pv_idx + 1 == multi_pv ||
                      (elapsed(job) > INFO_DELAY && th->pv_idx < shown_pv)))
        print_pv_locked(th, depth, alpha, beta);
    }

    // 8. A depth finished without a stop is complete.
    if (!search_stopped_for(th)) th->completed_depth = depth;

    // 9. Helpers go on with the next depth; the main thread decides first.
    if (!is_main) continue;

    // 9.1. Weakened play picks from complete iterations only: a stopped one
    // mixes scores of two depths. The same seed every time, so that only
    // the lines' scores move the pick.
    if (job->skill.enabled && th->completed_depth == depth) {
      uint64_t seed = job->skill.seed;
      job->skill.best = rm[skill_pick(rm, multi_pv, job->skill.level, &seed)].pv[0];
    }

    // 9.2. Mate limit: a mate within the asked number of moves ends the search.
    // The best line decides; best_value is the last line searched.
    const Value best_line = rm[0].score;
    if (job->limits.mate && best_line >= MATE_IN_MAX_PLY &&
        MATE_VALUE - best_line <= 2 * job->limits.mate)
      signal_stop();

    // 9.3. Only a search on the clock decides when to stop.
    if (!time_management_in_use(job)) continue;

    // 9.4. Stop decision: stop when the time is used, scaled by instability and
    // by a falling score, or at once with a single move or a stable easy move.
    if (!search_stopped() && !Signals.stop_on_ponderhit.load(std::memory_order_relaxed)) {
      const TimeValues &tf = TimeFactors;
      const int improving_factor =
          std::clamp(tf.improving_base + tf.improving_failed_low * mi->failed_low -
                         tf.improving_per_cp * (best_value - mi->previous_score),
                     tf.improving_min, tf.improving_max);
      const double unstable_pv_factor = 1 + mi->best_move_changes;
      const int64_t t = elapsed(job);
      const bool do_easy_move =
          rm[0].pv[0] == easy_move && mi->best_move_changes < EASY_MOVE_CHANGES &&
          t > job->time.optimum_time * EASY_MOVE_TIME_NUM / EASY_MOVE_TIME_DEN;
      if (rms->size == 1 ||
          t > job->time.optimum_time * unstable_pv_factor * improving_factor / IMPROVING_SCALE ||
          (mi->easy_move_played = do_easy_move)) {
        if (limits_ponder(job)) {
          Signals.stop_on_ponderhit.store(1, std::memory_order_relaxed);
          std::atomic_thread_fence(std::memory_order_seq_cst);
        } else
          signal_stop();
      }
    }

    // 9.5. Easy move: remember the expected reply line and count how long it holds.
    if (rm[0].pv_size < 3)
      em_clear(em);
    else {
      const Move *p = rm[0].pv;
      em->stable_cnt = p[2] == em->em_pv[2] ? em->stable_cnt + 1 : 0;
      if (p[0] != em->em_pv[0] || p[1] != em->em_pv[1] || p[2] != em->em_pv[2]) {
        memcpy(em->em_pv, p, sizeof(em->em_pv));
        search_do_move(th, p[0], gives_check(pos, pos->state, p[0]));
        search_do_move(th, p[1], gives_check(pos, pos->state, p[1]));
        em->expected_pos_key = pos_key(pos);
        undo_move(pos, p[1]);
        undo_move(pos, p[0]);
      }
    }
  }

  // 4 (on leaving). The easy move is kept for the next search only if its
  // line held long enough and it was not played early this time.
  if (is_main && (em->stable_cnt < EASY_MOVE_STABLE || mi->easy_move_played)) em_clear(em);
}

bool extract_ponder_from_tt(RootMove *rm, SearchThread *th) {
  Pos *pos = &th->pos;
  // 1. Make the move; 2. take the table's reply if it is legal there; 3. unmake.
  const Move m = rm->pv[0];
  search_do_move(th, m, gives_check(pos, pos->state, m));
  bool found;
  TtEntry *tte = tt_probe(pos_key(pos), &found);
  if (found) {
    const Move reply = tte_move(tte);
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_legal(pos, list);
    for (ExtMove *e = list; e < end; e++)
      if (e->move == reply) {
        rm->pv[rm->pv_size++] = reply;
        break;
      }
  }
  undo_move(pos, m);
  return rm->pv_size > 1;
}

void mainthread_search(SearchThread *th) {
  Pos *pos = &th->pos;
  SearchJob *job = th->job;
  MainThreadInfo *mi = &Threads.main_info;
  const Color us = stm(pos);
  RootMoves *rms = th->root_moves;
  // 1. Time budget of the side to move.
  time_init(job, &mi->available_nodes, us, pos->game_ply);

  // 2. Draw values: contempt makes a draw worse for the side to move.
  const int contempt = job->settings.contempt * PAWN_VALUE_EG / 100;
  job->draw_value[us] = -contempt;
  job->draw_value[us ^ 1] = contempt;

  // 3. Strength of this search.
  skill_setup(&job->skill, job->settings.skill_level, pos_key(pos), &mi->skill_seed);

  // 4. Search, or, with no legal move, report mate or stalemate at depth 0.
  const bool has_moves = rms->size > 0;
  if (!has_moves) {
    rms->size = 1;
    rms->move[0].pv_size = 1;
    rms->move[0].pv[0] = 0;
    rms->move[0].score = rms->move[0].previous_score = -INFINITE_VALUE;
    rms->move[0].tb_rank = 0;
    char buf[UCI_VALUE_BUF];
    const Value v = checkers(pos) ? -MATE_VALUE : 0;
    if (th->job->settings.show_wdl) {
      // Mate is lost, stalemate drawn: nothing left to estimate.
      out_printf_locked("info depth 0 score %s wdl 0 %d %d\n", uci_value(buf, v), v ? 0 : 1000,
                        v ? 1000 : 0);
    } else
      out_printf_locked("info depth 0 score %s\n", uci_value(buf, v));
  } else {
    // Advanced before any helper probes, so every thread sees one generation.
    tt_new_search();
    for (int i = 1; i < Threads.num_threads; i++) event_signal(Threads.pos[i]->wake_event);
    thread_search(th);
  }

  // 4.1. A weakened search on the clock, over before its time, takes the
  // level's share of it (not with node-based time, whose clock is the
  // search itself, nor with a single legal move).
  if (has_moves && job->skill.enabled && rms->size > 1 && time_management_in_use(job) &&
      !job->limits.nodes_per_ms && !limits_ponder(job)) {
    const int64_t until = skill_think_time(job->skill.level, job->time.optimum_time);
    while (!search_stopped() && !limits_ponder(job) && elapsed(job) < until)
      sleep_ms((int)std::min<int64_t>(5, until - elapsed(job)));
  }

  // 5. Node-based time: the nodes spent come off the budget.
  time_update_nodes(job, &mi->available_nodes, us, threads_nodes_searched());

  // 6. A ponder or infinite search that ended early, by any limit, waits for
  // stop or ponderhit; then every thread stops.
  mutex_lock(&Signals.lock);
  if (!Signals.stop_asked.load(std::memory_order_relaxed) &&
      (limits_ponder(job) || job->limits.infinite)) {
    Signals.sleeping = 1;
    mutex_unlock(&Signals.lock);
    event_wait(th->wake_event);
  } else
    mutex_unlock(&Signals.lock);

  signal_stop();
  // Helpers run only when they were woken.
  if (has_moves)
    for (int i = 1; i < Threads.num_threads; i++) thread_wait_for_search_finished(Threads.pos[i]);

  // 7. Best thread: a helper that got at least as deep with a better score.
  SearchThread *best = th;
  if (!mi->easy_move_played && job->settings.multi_pv == 1 && !job->limits.depth &&
      !job->skill.enabled && rms->move[0].pv[0])
    for (int i = 1; i < Threads.num_threads; i++) {
      SearchThread *helper = Threads.pos[i];
      if (helper->completed_depth >= best->completed_depth &&
          helper->root_moves->move[0].score > best->root_moves->move[0].score)
        best = helper;
    }

  // 8. Weakened play: the picked line goes first and is played, with its reply.
  bool picked = false;
  if (job->skill.enabled && job->skill.best) {
    int k = 0;
    while (k < rms->size && rms->move[k].pv[0] != job->skill.best) k++;
    if (k < rms->size) std::rotate(rms->move, rms->move + k, rms->move + k + 1);
    if (rms->move[0].score == -INFINITE_VALUE) rms->move[0].score = rms->move[0].previous_score;
    picked = k < rms->size;
  }

  // 9. The score played, for the next search's stop decision.
  RootMove *rm = &best->root_moves->move[0];
  mi->previous_score = rm->score;

  // 10. Report: the chosen helper's line, then bestmove and a ponder move.
  char buf[UCI_MOVE_BUF];
  mutex_lock(&io_mutex);
  if (best != th) uci_print_pv(best, best->completed_depth, -INFINITE_VALUE, INFINITE_VALUE);
  // The picked line was shown, if at all, below the best one: show it last,
  // at the depth it was picked from.
  if (picked) uci_print_played(th, th->completed_depth);
  // Finished before the line goes out: a client that has read bestmove and
  // sends "isready" at once must find the search over.
  Signals.finished.store(1, std::memory_order_release);
  out_printf("bestmove %s", uci_move(buf, rm->pv[0], pos->chess960));
  if (rm->pv_size >= 2 || (rm->pv[0] && extract_ponder_from_tt(rm, th)))
    out_printf(" ponder %s", uci_move(buf, rm->pv[1], pos->chess960));
  out_printf("\n");
  out_flush();
  mutex_unlock(&io_mutex);
}
