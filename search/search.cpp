// Principal-variation alpha-beta search: one routine for PV and non-PV nodes,
// read as a numbered walk from entry (1) through the moves loop (18) to the
// store (19). Its margins and thresholds are named in search/search.h; the
// network's search reads its own values of those that depend on the
// evaluation (search/tune.h).
#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/legality.h"
#include "board/makemove.h"
#include "eval/evaluate.h"
#include "moves/movegen.h"
#include "moves/movepick.h"
#include "platform/io.h"
#include "search/output.h"
#include "search/skill.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/tune.h"
#include "tablebases/tbprobe.h"
#include "search/pool.h"
#include "search/limits.h"

uint8_t Reductions[2][2][64][64];
uint8_t NetworkReductions[2][2][64][64];
int FutilityMoveCounts[2][MOVE_COUNT_PRUNING_DEPTH];

static void fill_reductions(uint8_t table[2][2][64][64], int divisor) {
  for (int imp = 0; imp <= 1; imp++)
    for (int d = 1; d < 64; d++)
      for (int mc = 1; mc < 64; mc++) {
        const int r =
            (int)std::lround(std::log((double)d) * std::log((double)mc) / (divisor / 100.0));
        table[0][imp][d][mc] = (uint8_t)(!imp && r >= 2 ? r + 1 : r);
        table[1][imp][d][mc] = (uint8_t)(r >= 2 ? r - 1 : 0);
      }
}

void reductions_init(void) {
  fill_reductions(Reductions, ClassicalValues.lmr_divisor);
  // While the divisors agree the tables do too: start-up costs no more.
  if (NetworkValues.lmr_divisor == ClassicalValues.lmr_divisor)
    memcpy(NetworkReductions, Reductions, sizeof(Reductions));
  else
    fill_reductions(NetworkReductions, NetworkValues.lmr_divisor);
}

void search_init(void) {
  reductions_init();
  for (int d = 0; d < MOVE_COUNT_PRUNING_DEPTH; d++) {
    FutilityMoveCounts[0][d] = (int)(2.4 + 0.773 * std::pow(d, 1.8));
    FutilityMoveCounts[1][d] = (int)(2.9 + 1.045 * std::pow(d + 0.49, 1.8));
  }
}

static inline int stat_bonus(Depth d) { return d * d + 2 * d - 2; }
static inline int refutation_penalty(Depth d) { return d * d + 4 * d + 1; }

// Every few thousand nodes one thread looks at the clock and the node budget.
static inline void poll(SearchThread *th) {
  std::atomic_ref<uint8_t> reset(th->reset_calls);
  if (reset.load(std::memory_order_relaxed)) {
    reset.store(0, std::memory_order_relaxed);
    const int64_t nodes = th->job->limits.nodes;
    th->calls_count = nodes
                          ? (int32_t)std::min<int64_t>(POLL_INTERVAL, nodes / POLL_NODE_LIMIT_SHARE)
                          : POLL_INTERVAL;
  }
  if (--th->calls_count <= 0) {
    for (int i = 0; i < Threads.num_threads; i++)
      std::atomic_ref<uint8_t>(Threads.pos[i]->reset_calls).store(1, std::memory_order_relaxed);
    check_time(th->job);
  }
}

template <bool PvNode, bool Network>
static Value search(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth,
                    bool cut_node) {
  constexpr const SearchValues &sv = search_values<Network>();
  constexpr auto &reductions = Network ? NetworkReductions : Reductions;
  Pos *pos = &th->pos;
  const SearchJob *job = th->job;
  const bool root_node = PvNode && (ss - 1)->ply == 0;
  const bool in_check = checkers(pos) != 0;
  const Color us = stm(pos);
  Move pv[PLY_LIMIT + 1];
  Move quiets[MAX_QUIETS];
  int quiet_count = 0;
  Value eval;

  // 1. Initialise: nothing tried yet at this node.
  ss->move_count = 0;
  ss->stat_score = 0;
  int move_count = 0;

  // 2. Poll: now and then one thread looks at the clock for all of them.
  poll(th);

  // 3. Seldepth: the deepest ply a PV node has reached.
  if (PvNode && th->max_ply < ss->ply) th->max_ply = ss->ply;

  if (!root_node) {
    // 4. Stop, draw or maximum ply: nothing more to learn here.
    if (search_stopped_for(th) || is_draw(pos) || ss->ply >= PLY_LIMIT)
      return ss->ply >= PLY_LIMIT && !in_check ? evaluate(pos, &th->eval) : job->draw_value[us];

    // 5. Mate distance pruning: no line from here beats a mate already found closer to the root.
    alpha = std::max(mated_in(ss->ply), alpha);
    beta = std::min(mate_in(ss->ply + 1), beta);
    if (alpha >= beta) return alpha;
  }

  // 6. Prepare the records: the child starts unexcluded, the grandchild without stale killers.
  (ss + 1)->excluded_move = 0;
  ss->cmh_slice = nullptr;
  (ss + 2)->killers[0] = (ss + 2)->killers[1] = 0;
  const Square prev_sq = to_sq((ss - 1)->current_move);

  // 7. Transposition table: a singular search keys its own entries.
  const Move excluded = ss->excluded_move;
  const Key key = pos_key(pos) ^ excluded;
  bool tt_hit;
  TtEntry *tte = tt_probe(key, &tt_hit);
  const Value tt_value = tt_hit ? value_from_tt(tte_value(tte), ss->ply) : NONE_VALUE;
  Move tt_move = root_node ? th->root_moves->move[th->pv_idx].pv[0] : tt_hit ? tte_move(tte) : 0;

  // 8. TT cutoff: a deep enough stored bound settles a zero-window node.
  if (!PvNode && tt_hit && tt_value != NONE_VALUE && tte_depth(tte) >= depth &&
      (tte_bound(tte) & (tt_value >= beta ? LOWER_BOUND : UPPER_BOUND))) {
    if (tt_value >= beta && tt_move) {
      if (!is_capture_or_promotion(pos, tt_move))
        update_stats(pos, &th->hist, ss, tt_move, nullptr, 0, stat_bonus(depth));
      if ((ss - 1)->move_count == 1 && !pos->state->captured_piece)
        update_cm_stats(ss - 1, piece_on(pos, prev_sq), prev_sq, -refutation_penalty(depth));
    }
    return tt_value;
  }

  // 9. Tablebases: an exact result for positions the tables cover.
  if (!root_node && job->tb.cardinality) {
    const int piece_cnt = popcount(pieces(pos));
    const int cardinality = job->tb.cardinality;
    if (piece_cnt <= cardinality && (piece_cnt < cardinality || depth >= job->tb.probe_depth) &&
        rule50_count(pos) == 0 && !castling_rights(pos)) {
      int found;
      const int w = TB_probe_wdl(pos, &found);
      if (found) {
        std::atomic_ref<uint64_t> hits(th->tb_hits);
        hits.store(hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const int draw_score = job->tb.use_rule50 ? 1 : 0;
        const Value value = w < -draw_score  ? ss->ply - TB_WIN_VALUE
                            : w > draw_score ? TB_WIN_VALUE - ss->ply
                                             : 2 * w * draw_score;
        tt_entry_save(tte, key, value_to_tt(value, ss->ply), EXACT_BOUND,
                      std::min(depth + TB_STORE_DEPTH_BONUS, MAX_DEPTH - 1), 0, NONE_VALUE);
        return value;
      }
    }
  }

  // 10. Static evaluation: the guess the pruning steps below work from (none in check).
  if (in_check) {
    ss->static_eval = eval = NONE_VALUE;
    goto moves_loop;
  } else if (tt_hit) {
    eval = ss->static_eval = tte_eval(tte);
    if (eval == NONE_VALUE) eval = ss->static_eval = evaluate(pos, &th->eval);
    // The stored search value is a better guess when its bound allows.
    if (tt_value != NONE_VALUE && (tte_bound(tte) & (tt_value > eval ? LOWER_BOUND : UPPER_BOUND)))
      eval = tt_value;
  } else {
    eval = ss->static_eval = (ss - 1)->current_move == NULL_MOVE
                                 ? -(ss - 1)->static_eval + sv.null_move_tempo
                                 : evaluate(pos, &th->eval);
    tt_entry_save(tte, key, NONE_VALUE, NO_BOUND, NONE_DEPTH, 0, ss->static_eval);
  }

  // 11. Nested searches that must see every move skip the pre-move pruning.
  if (ss->skip_early_pruning) goto moves_loop;

  // 12. Razoring: far below alpha at low depth, only captures can save the node.
  if (!PvNode && depth < RAZOR_DEPTH && eval + sv.razor_margin[depth] <= alpha) {
    if (depth <= 1) return qsearch_NonPV<Network>(th, ss, alpha, 0);
    const Value ralpha = alpha - sv.razor_margin[depth];
    const Value v = qsearch_NonPV<Network>(th, ss, ralpha, 0);
    if (v <= ralpha) return v;
  }

  // 13. Futility (child): so far above beta that the opponent cannot catch up at this depth.
  if (!root_node && depth < CHILD_FUTILITY_DEPTH &&
      eval - sv.child_futility_margin * depth >= beta && eval < KNOWN_WIN_VALUE &&
      non_pawn_material_c(pos, us))
    return eval;

  // 14. Null move: if passing still beats beta, the position is good enough to cut.
  if (!PvNode && eval >= beta &&
      (ss->static_eval >= beta - sv.null_eval_margin * (depth - NULL_EVAL_DEPTH) ||
       depth >= NULL_ANY_EVAL_DEPTH) &&
      non_pawn_material_c(pos, us)) {
    ss->current_move = NULL_MOVE;
    ss->cmh_slice = nullptr;
    // Deeper nodes and larger surpluses over beta afford a larger reduction.
    const Depth R = (sv.null_r_base + sv.null_r_per_depth * depth) / NULL_R_SCALE +
                    std::min((eval - beta) / sv.null_r_eval_step, NULL_R_EVAL_MAX);

    do_null_move(pos);
    tt_prefetch(pos_key(pos));
    (ss + 1)->skip_early_pruning = true;
    ss->end_moves = (ss - 1)->end_moves;
    Value null_value = depth - R < 1
                           ? -qsearch_NonPV<Network>(th, ss + 1, -beta, 0)
                           : -search_NonPV<Network>(th, ss + 1, -beta, depth - R, !cut_node);
    (ss + 1)->skip_early_pruning = false;
    undo_null_move(pos);

    if (null_value >= beta) {
      // An unproven mate from a null move is only worth beta.
      if (null_value >= MATE_IN_MAX_PLY) null_value = beta;
      if (depth < NULL_VERIFY_DEPTH && std::abs(beta) < KNOWN_WIN_VALUE) return null_value;

      // Verification at high depth: search the node itself without early pruning.
      ss->skip_early_pruning = true;
      const Value v = depth - R < 1 ? qsearch_NonPV<Network>(th, ss, beta - 1, 0)
                                    : search_NonPV<Network>(th, ss, beta - 1, depth - R, false);
      ss->skip_early_pruning = false;
      if (v >= beta) return null_value;
    }
  }

  // 15. Probcut: a good capture that beats beta by a margin at reduced depth cuts.
  if (!PvNode && depth >= PROBCUT_DEPTH && std::abs(beta) < MATE_IN_MAX_PLY) {
    const Value rbeta = beta + sv.probcut_margin;
    picker_init_probcut(pos, tt_move, rbeta - ss->static_eval);
    Move move;
    while ((move = next_move(pos, &th->hist))) {
      if (!is_legal(pos, move)) continue;
      ss->current_move = move;
      ss->cmh_slice = cmh_slice_of(&th->hist, moved_piece(pos, move), to_sq(move));
      search_do_move(th, move, gives_check(pos, ss, move));
      const Value value =
          -search_NonPV<Network>(th, ss + 1, -rbeta, depth - PROBCUT_REDUCTION, !cut_node);
      undo_move(pos, move);
      if (value >= rbeta) return value;
    }
  }

  // 16. Internal iterative deepening: find a move to try first when the table has none.
  if (depth >= IID_DEPTH && !tt_move && (PvNode || ss->static_eval + sv.iid_margin >= beta)) {
    ss->skip_early_pruning = true;
    search<PvNode, Network>(th, ss, alpha, beta, 3 * depth / 4 - 2, cut_node);
    ss->skip_early_pruning = false;
    tte = tt_probe(key, &tt_hit);
    tt_move = tt_hit ? tte_move(tte) : 0;
  }

moves_loop:
  // 17. Moves loop set-up: the picker, whether the evaluation rose over two
  // plies (improving nodes prune less), and whether the TT move may be singular.
  picker_init_main(pos, &th->hist, tt_move, depth);
  const bool improving =
      ss->static_eval >= (ss - 2)->static_eval || (ss - 2)->static_eval == NONE_VALUE;
  const bool singular_node = !root_node && depth >= SINGULAR_DEPTH && tt_move && !excluded &&
                             (tte_bound(tte) & LOWER_BOUND) &&
                             tte_depth(tte) >= depth - SINGULAR_TT_DEPTH_LAG;
  Value best_value = -INFINITE_VALUE;
  Value value = -INFINITE_VALUE;
  Move best_move = 0;
  const CounterMoveHistorySlice *cmh1 = (ss - 1)->cmh_slice;
  const CounterMoveHistorySlice *cmh2 = (ss - 2)->cmh_slice;
  const CounterMoveHistorySlice *cmh4 = (ss - 4)->cmh_slice;
  const bool main_thread_root = root_node && th->thread_idx == 0;

  // 18. Moves loop: best-looking moves first until one fails high.
  Move move;
  while ((move = next_move(pos, &th->hist))) {
    // 18.1. Skip the excluded move; at the root, only the current group's moves are searched.
    if (move == excluded) continue;
    if (root_node) {
      bool listed = false;
      for (int i = th->pv_idx; i < th->pv_last && !listed; i++)
        listed = th->root_moves->move[i].pv[0] == move;
      if (!listed) continue;
    }

    // The child's table cluster is prefetched first, so that the steps below
    // give the load time to arrive; a pruned move costs only the prefetch.
    tt_prefetch(key_after(pos, move));

    // 18.2. Count the move (a move found illegal later is taken back off).
    ss->move_count = ++move_count;

    // 18.3. Currmove: a long root search tells the GUI which move it is on.
    if (main_thread_root && elapsed(job) > INFO_DELAY) {
      char buf[UCI_MOVE_BUF];
      out_printf_locked("info depth %d currmove %s currmovenumber %d\n", depth,
                        uci_move(buf, move, pos->chess960), move_count + th->pv_idx);
    }

    // 18.4. The child writes no line unless it is searched as a PV node.
    if (PvNode) (ss + 1)->pv = nullptr;

    // 18.5. Classify the move: the steps below treat captures, promotions and checks apart.
    const bool capture_or_promotion = is_capture_or_promotion(pos, move);
    const bool gives = gives_check(pos, ss, move) != 0;
    const Piece moved = moved_piece(pos, move);
    // 18.6. Move-count pruning applies from this many moves on at low depth (18.7, 18.9).
    const bool move_count_pruning =
        depth < MOVE_COUNT_PRUNING_DEPTH && move_count >= FutilityMoveCounts[improving][depth];

    // 18.7. Extensions: a singular TT move or a safe check is searched a ply deeper.
    int extension = 0;
    if (singular_node && move == tt_move && is_legal(pos, move)) {
      // Singular extension: the TT move alone holds the score, so look deeper at it.
      const Value rbeta = std::max(tt_value - SINGULAR_MARGIN_PER_PLY * depth, -MATE_VALUE);
      const Move saved_counter = ss->counter_move;
      ss->excluded_move = move;
      ss->skip_early_pruning = true;
      const Value v =
          search_NonPV<Network>(th, ss, rbeta - 1, depth / 2, PvNode ? false : cut_node);
      ss->skip_early_pruning = false;
      ss->excluded_move = 0;
      if (v < rbeta) extension = 1;
      // The nested search used this record's picker: restore it past the TT move.
      picker_init_main(pos, &th->hist, tt_move, depth);
      ss->stage++;
      ss->counter_move = saved_counter;
    } else if (gives && !move_count_pruning && see_test(pos, move, 0)) {
      // Check extension: safe checks are searched one ply deeper.
      extension = 1;
    }

    // 18.8. The child's depth: one ply less, unless extended.
    const Depth new_depth = depth - 1 + extension;

    // 18.9. Pruning at shallow depth, once a line that escapes mate is known.
    if (!root_node && best_value > -MATE_IN_MAX_PLY) {
      if (!capture_or_promotion && !gives &&
          !(advanced_pawn_push(pos, move) && non_pawn_material(pos) < ENDGAME_MATERIAL)) {
        // Move count pruning: late quiet moves rarely matter at low depth.
        if (move_count_pruning) continue;

        const int lmr_depth = std::max(
            new_depth -
                reductions[PvNode][improving][std::min(depth, 63)][std::min(move_count, 63)],
            0);

        // Counter-move history: quiet moves that failed before in this line.
        const Square to = to_sq(move);
        if (lmr_depth < CMH_PRUNING_DEPTH && (!cmh1 || cmh_get(cmh1, moved, to) < 0) &&
            (!cmh2 || cmh_get(cmh2, moved, to) < 0) &&
            (!cmh4 || cmh_get(cmh4, moved, to) < 0 || (cmh1 && cmh2)))
          continue;

        // Futility (parent): the static evaluation plus a margin stays below alpha.
        if (!in_check && lmr_depth < PARENT_FUTILITY_DEPTH &&
            ss->static_eval + sv.parent_futility_base + sv.parent_futility_margin * lmr_depth <=
                alpha)
          continue;

        // Exchange: quiet moves that lose material at low depth.
        if (lmr_depth < QUIET_SEE_DEPTH && !extension &&
            !see_test(pos, move, -sv.quiet_see_margin * lmr_depth * lmr_depth))
          continue;
      } else if (depth < CAPTURE_SEE_DEPTH && !extension &&
                 !see_test(pos, move, -sv.capture_see_margin * depth)) {
        // Exchange: captures and checks that lose more than a pawn per ply of depth.
        continue;
      }
    }

    // 18.10. Legality (the root moves are all legal).
    if (!root_node && !is_legal(pos, move)) {
      ss->move_count = --move_count;
      continue;
    }

    // 18.11. Make the move.
    ss->current_move = move;
    ss->cmh_slice = cmh_slice_of(&th->hist, moved, to_sq(move));
    search_do_move(th, move, gives);

    // 18.12. Late move reduction: later moves are searched shallower first.
    bool do_full_depth;
    if (depth >= LMR_DEPTH && move_count > 1 && (!capture_or_promotion || move_count_pruning)) {
      int r = reductions[PvNode][improving][std::min(depth, 63)][std::min(move_count, 63)];
      if (capture_or_promotion) {
        r -= r > 0 ? 1 : 0;
      } else {
        if (!PvNode && cut_node)
          // Expected cut nodes reduce more: one refutation is enough there.
          r += LMR_CUT_NODE;
        else if (type_of_m(move) == NORMAL &&
                 !see_test(pos, make_move(to_sq(move), from_sq(move)), 0))
          // Moves that escape a capture reduce less.
          r -= LMR_ESCAPE;

        ss->stat_score = quiet_history(&th->hist, ss, moved, move) - sv.stat_score_offset;
        // History: good history reduces less, bad history more.
        if (ss->stat_score > 0 && (ss - 1)->stat_score < 0)
          r -= 1;
        else if (ss->stat_score < 0 && (ss - 1)->stat_score > 0)
          r += 1;
        r = std::max(0, r - ss->stat_score / sv.stat_score_per_ply);
      }
      const Depth d = std::max(new_depth - r, 1);
      value = -search_NonPV<Network>(th, ss + 1, -(alpha + 1), d, true);
      do_full_depth = value > alpha && d != new_depth;
    } else {
      do_full_depth = !PvNode || move_count > 1;
    }

    // 18.13. Full-depth zero-window search: a reduced move that beat alpha, or an unreduced one.
    if (do_full_depth)
      value = new_depth < 1
                  ? (gives ? -qsearch_NonPV_check<Network>(th, ss + 1, -(alpha + 1), 0)
                           : -qsearch_NonPV<Network>(th, ss + 1, -(alpha + 1), 0))
                  : -search_NonPV<Network>(th, ss + 1, -(alpha + 1), new_depth, !cut_node);

    // 18.14. PV search: the first move, and moves that raised alpha, get the full window.
    if (PvNode && (move_count == 1 || (value > alpha && (root_node || value < beta)))) {
      (ss + 1)->pv = pv;
      pv[0] = 0;
      value = new_depth < 1 ? (gives ? -qsearch_PV_check<Network>(th, ss + 1, -beta, -alpha, 0)
                                     : -qsearch_PV<Network>(th, ss + 1, -beta, -alpha, 0))
                            : -search_PV<Network>(th, ss + 1, -beta, -alpha, new_depth);
    }

    // 18.15. Unmake; a stopped search's values are meaningless.
    undo_move(pos, move);
    if (search_stopped_for(th)) return 0;

    // 18.16. Root: record the move's score and line for the driver's sort and output.
    if (root_node) {
      RootMoves *rms = th->root_moves;
      RootMove *rm = rms->move;
      while (rm < rms->move + rms->size && rm->pv[0] != move) rm++;
      if (rm < rms->move + rms->size) {
        if (move_count == 1 || value > alpha) {
          rm->score = value;
          rm->pv_size = 1;
          for (const Move *m = (ss + 1)->pv; m && *m && rm->pv_size < PLY_LIMIT; m++)
            rm->pv[rm->pv_size++] = *m;
          // The extra lines of a weakened search must not make it think longer.
          if (move_count > 1 && th->thread_idx == 0 && (th->pv_idx == 0 || !job->skill.enabled))
            Threads.main_info.best_move_changes += 1;
        } else {
          // Failed moves keep their previous order in the stable sort.
          rm->score = -INFINITE_VALUE;
        }
      }
    }

    // 18.17. New best move: raise alpha and take its line, or fail high.
    if (value > best_value) {
      best_value = value;
      if (value > alpha) {
        if (PvNode && !root_node) update_pv(ss->pv, move, (ss + 1)->pv);
        best_move = move;
        if (PvNode && value < beta)
          alpha = value;
        else
          break;  // fail high
      }
    }

    // 18.18. Remember the quiets searched, to penalise them if another move proves best.
    if (!capture_or_promotion && move != best_move && quiet_count < MAX_QUIETS)
      quiets[quiet_count++] = move;
  }

  // 19. After the loop: mate or stalemate, the history updates, the store.
  if (!move_count) {
    // No legal move: mate or stalemate (or only the excluded move).
    if (excluded) return alpha;
    best_value = in_check ? mated_in(ss->ply) : job->draw_value[us];
  } else if (best_move) {
    // Reward the quiet move that cut or raised alpha; punish the refuted previous move.
    if (!is_capture_or_promotion(pos, best_move))
      update_stats(pos, &th->hist, ss, best_move, quiets, quiet_count, stat_bonus(depth));
    if ((ss - 1)->move_count == 1 && !pos->state->captured_piece)
      update_cm_stats(ss - 1, piece_on(pos, prev_sq), prev_sq, -refutation_penalty(depth));
  } else if (depth >= PRIOR_MOVE_BONUS_DEPTH && !pos->state->captured_piece &&
             move_is_ok((ss - 1)->current_move)) {
    // All moves failed low: the previous quiet move was a good one.
    update_cm_stats(ss - 1, piece_on(pos, prev_sq), prev_sq, stat_bonus(depth));
  }

  // A singular search stores nothing: its result holds for the node without one move.
  if (excluded) return best_value;

  tt_entry_save(tte, key, value_to_tt(best_value, ss->ply),
                best_value >= beta    ? LOWER_BOUND
                : PvNode && best_move ? EXACT_BOUND
                                      : UPPER_BOUND,
                depth, best_move, ss->static_eval);
  return best_value;
}

template <bool Network>
Value search_PV(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth) {
  return search<true, Network>(th, ss, alpha, beta, depth, false);
}

template <bool Network>
Value search_NonPV(SearchThread *th, State *ss, Value alpha, Depth depth, bool cut_node) {
  return search<false, Network>(th, ss, alpha, alpha + 1, depth, cut_node);
}

template Value search_PV<false>(SearchThread *, State *, Value, Value, Depth);
template Value search_PV<true>(SearchThread *, State *, Value, Value, Depth);
template Value search_NonPV<false>(SearchThread *, State *, Value, Depth, bool);
template Value search_NonPV<true>(SearchThread *, State *, Value, Depth, bool);
