// Principal-variation alpha-beta search: one routine for PV and non-PV nodes.
#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
#include "tablebases/tbprobe.h"
#include "search/pool.h"
#include "search/limits.h"

int Reductions[2][2][64][64];
int FutilityMoveCounts[2][16];
Value DrawValue[2];

static const int razor_margin[4] = {483, 570, 603, 554};

void search_init(void) {
  for (int imp = 0; imp <= 1; imp++)
    for (int d = 1; d < 64; d++)
      for (int mc = 1; mc < 64; mc++) {
        const int r = (int)std::lround(std::log((double)d) * std::log((double)mc) / 2);
        Reductions[0][imp][d][mc] = !imp && r >= 2 ? r + 1 : r;
        Reductions[1][imp][d][mc] = r >= 2 ? r - 1 : 0;
      }
  for (int d = 0; d < 16; d++) {
    FutilityMoveCounts[0][d] = (int)(2.4 + 0.773 * std::pow(d, 1.8));
    FutilityMoveCounts[1][d] = (int)(2.9 + 1.045 * std::pow(d + 0.49, 1.8));
  }
}

static inline int stat_bonus(Depth d) { return d * d + 2 * d - 2; }
static inline int refutation_penalty(Depth d) { return d * d + 4 * d + 1; }

// Writes move followed by the child's line (a null child adds nothing).
static inline void update_pv(Move *pv, Move move, const Move *child) {
  *pv++ = move;
  if (child)
    while (*child) *pv++ = *child++;
  *pv = 0;
}

// A pawn push from beyond the mover's fourth rank.
static inline bool advanced_pawn_push(const Pos *pos, Move m) {
  return type_of_p(moved_piece(pos, m)) == PAWN && relative_rank_s(stm(pos), from_sq(m)) > RANK_4;
}

static inline int32_t cmh_value(const CounterMoveHistorySlice *s, Piece pc, Square to) {
  return s ? cmh_get(s, pc, to) : 0;
}

// Every few thousand nodes one thread looks at the clock and the node budget.
static inline void poll(Pos *pos) {
  std::atomic_ref<uint8_t> reset(pos->reset_calls);
  if (reset.load(std::memory_order_relaxed)) {
    reset.store(0, std::memory_order_relaxed);
    pos->calls_count = Limits.nodes ? (int32_t)std::min<int64_t>(4096, Limits.nodes / 1024) : 4096;
  }
  if (--pos->calls_count <= 0) {
    for (int i = 0; i < Threads.num_threads; i++)
      std::atomic_ref<uint8_t>(Threads.pos[i]->reset_calls).store(1, std::memory_order_relaxed);
    check_time();
  }
}


template <bool PvNode>
static Value search(Pos *pos, State *ss, Value alpha, Value beta, Depth depth, bool cut_node) {
  const bool root_node = PvNode && (ss - 1)->ply == 0;
  const bool in_check = checkers(pos) != 0;
  const Color us = stm(pos);
  Move pv[PLY_LIMIT + 1];
  Move quiets[64];
  int quiet_count = 0;
  Value eval;

  // Initialise the node.
  ss->move_count = 0;
  ss->stat_score = 0;
  int move_count = 0;

  poll(pos);

  if (PvNode && pos->max_ply < ss->ply) pos->max_ply = ss->ply;

  if (!root_node) {
    // Stop, draw or maximum ply: nothing more to learn here.
    if (search_stopped_for(pos) || is_draw(pos) || ss->ply >= PLY_LIMIT)
      return ss->ply >= PLY_LIMIT && !in_check ? evaluate(pos) : DrawValue[us];

    // Mate distance pruning: no line from here beats a mate already found closer to the root.
    alpha = std::max(mated_in(ss->ply), alpha);
    beta = std::min(mate_in(ss->ply + 1), beta);
    if (alpha >= beta) return alpha;
  }

  (ss + 1)->excluded_move = 0;
  ss->cmh_slice = nullptr;
  (ss + 2)->killers[0] = (ss + 2)->killers[1] = 0;
  const Square prev_sq = to_sq((ss - 1)->current_move);

  // Transposition table: a singular search keys its own entries.
  const Move excluded = ss->excluded_move;
  const Key key = pos_key(pos) ^ excluded;
  bool tt_hit;
  TtEntry *tte = tt_probe(key, &tt_hit);
  const Value tt_value = tt_hit ? value_from_tt(tte_value(tte), ss->ply) : NONE_VALUE;
  Move tt_move = root_node ? pos->root_moves->move[pos->pv_idx].pv[0] : tt_hit ? tte_move(tte) : 0;

  // TT cutoff: a deep enough stored bound settles a zero-window node.
  if (!PvNode && tt_hit && tt_value != NONE_VALUE && tte_depth(tte) >= depth &&
      (tte_bound(tte) & (tt_value >= beta ? LOWER_BOUND : UPPER_BOUND))) {
    if (tt_value >= beta && tt_move) {
      if (!is_capture_or_promotion(pos, tt_move))
        update_stats(pos, ss, tt_move, nullptr, 0, stat_bonus(depth));
      if ((ss - 1)->move_count == 1 && !pos->state->captured_piece)
        update_cm_stats(ss - 1, piece_on(pos, prev_sq), prev_sq, -refutation_penalty(depth));
    }
    return tt_value;
  }

  // Tablebases: an exact result for positions the tables cover.
  if (!root_node && TB_Cardinality) {
    const int piece_cnt = popcount(pieces(pos));
    if (piece_cnt <= TB_Cardinality && (piece_cnt < TB_Cardinality || depth >= TB_ProbeDepth) &&
        rule50_count(pos) == 0 && !castling_rights(pos)) {
      int found;
      const int w = TB_probe_wdl(pos, &found);
      if (found) {
        std::atomic_ref<uint64_t> hits(pos->tb_hits);
        hits.store(hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const int draw_score = TB_UseRule50 ? 1 : 0;
        const Value value = w < -draw_score  ? ss->ply - TB_WIN_VALUE
                            : w > draw_score ? TB_WIN_VALUE - ss->ply
                                             : 2 * w * draw_score;
        tt_entry_save(tte, key, value_to_tt(value, ss->ply), EXACT_BOUND, std::min(depth + 6, MAX_DEPTH - 1),
                      0, NONE_VALUE);
        return value;
      }
    }
  }

  // Static evaluation.
  if (in_check) {
    ss->static_eval = eval = NONE_VALUE;
    goto moves_loop;
  } else if (tt_hit) {
    eval = ss->static_eval = tte_eval(tte);
    if (eval == NONE_VALUE) eval = ss->static_eval = evaluate(pos);
    // The stored search value is a better guess when its bound allows.
    if (tt_value != NONE_VALUE && (tte_bound(tte) & (tt_value > eval ? LOWER_BOUND : UPPER_BOUND)))
      eval = tt_value;
  } else {
    eval = ss->static_eval =
        (ss - 1)->current_move == NULL_MOVE ? -(ss - 1)->static_eval + 40 : evaluate(pos);
    tt_entry_save(tte, key, NONE_VALUE, NO_BOUND, NONE_DEPTH, 0, ss->static_eval);
  }

  if (ss->skip_early_pruning) goto moves_loop;

  // Razoring: far below alpha at low depth, only captures can save the node.
  if (!PvNode && depth < 4 && eval + razor_margin[depth] <= alpha) {
    if (depth <= 1) return qsearch_NonPV(pos, ss, alpha, 0);
    const Value ralpha = alpha - razor_margin[depth];
    const Value v = qsearch_NonPV(pos, ss, ralpha, 0);
    if (v <= ralpha) return v;
  }

  // Futility (child): so far above beta that the opponent cannot catch up at this depth.
  if (!root_node && depth < 7 && eval - 150 * depth >= beta && eval < KNOWN_WIN_VALUE &&
      non_pawn_material_c(pos, us))
    return eval;

  // Null move: if passing still beats beta, the position is good enough to cut.
  if (!PvNode && eval >= beta && (ss->static_eval >= beta - 35 * (depth - 6) || depth >= 13) &&
      non_pawn_material_c(pos, us)) {
    ss->current_move = NULL_MOVE;
    ss->cmh_slice = nullptr;
    const Depth R = (823 + 67 * depth) / 256 + std::min((eval - beta) / 188, 3);

    do_null_move(pos);
    tt_prefetch(pos_key(pos));
    (ss + 1)->skip_early_pruning = true;
    ss->end_moves = (ss - 1)->end_moves;
    Value null_value = depth - R < 1 ? -qsearch_NonPV(pos, ss + 1, -beta, 0)
                                     : -search<false>(pos, ss + 1, -beta, -beta + 1, depth - R, !cut_node);
    (ss + 1)->skip_early_pruning = false;
    undo_null_move(pos);

    if (null_value >= beta) {
      // An unproven mate from a null move is only worth beta.
      if (null_value >= MATE_IN_MAX_PLY) null_value = beta;
      if (depth < 12 && std::abs(beta) < KNOWN_WIN_VALUE) return null_value;

      // Verification at high depth: search the node itself without early pruning.
      ss->skip_early_pruning = true;
      const Value v = depth - R < 1 ? qsearch_NonPV(pos, ss, beta - 1, 0)
                                    : search<false>(pos, ss, beta - 1, beta, depth - R, false);
      ss->skip_early_pruning = false;
      if (v >= beta) return null_value;
    }
  }

  // Probcut: a good capture that beats beta by a margin at reduced depth cuts.
  if (!PvNode && depth >= 5 && std::abs(beta) < MATE_IN_MAX_PLY) {
    const Value rbeta = beta + 200;
    picker_init_probcut(pos, tt_move, rbeta - ss->static_eval);
    Move move;
    while ((move = next_move(pos))) {
      if (!is_legal(pos, move)) continue;
      ss->current_move = move;
      ss->cmh_slice = cmh_slice_of(pos, moved_piece(pos, move), to_sq(move));
      do_move(pos, move, gives_check(pos, ss, move));
      const Value value = -search<false>(pos, ss + 1, -rbeta, -rbeta + 1, depth - 4, !cut_node);
      undo_move(pos, move);
      if (value >= rbeta) return value;
    }
  }

  // Internal iterative deepening: find a move to try first when the table has none.
  if (depth >= 6 && !tt_move && (PvNode || ss->static_eval + 256 >= beta)) {
    ss->skip_early_pruning = true;
    search<PvNode>(pos, ss, alpha, beta, 3 * depth / 4 - 2, cut_node);
    ss->skip_early_pruning = false;
    tte = tt_probe(key, &tt_hit);
    tt_move = tt_hit ? tte_move(tte) : 0;
  }

moves_loop:
  picker_init_main(pos, tt_move, depth);
  const bool improving =
      ss->static_eval >= (ss - 2)->static_eval || (ss - 2)->static_eval == NONE_VALUE;
  const bool singular_node = !root_node && depth >= 8 && tt_move && !excluded &&
                             (tte_bound(tte) & LOWER_BOUND) && tte_depth(tte) >= depth - 3;
  Value best_value = -INFINITE_VALUE;
  Value value = -INFINITE_VALUE;
  Move best_move = 0;
  const CounterMoveHistorySlice *cmh1 = (ss - 1)->cmh_slice;
  const CounterMoveHistorySlice *cmh2 = (ss - 2)->cmh_slice;
  const CounterMoveHistorySlice *cmh4 = (ss - 4)->cmh_slice;
  const bool main_thread_root = root_node && pos->thread_idx == 0;

  Move move;
  while ((move = next_move(pos))) {
    if (move == excluded) continue;
    if (root_node) {
      // Only the root moves of the current group are searched.
      bool listed = false;
      for (int i = pos->pv_idx; i < pos->pv_last && !listed; i++)
        listed = pos->root_moves->move[i].pv[0] == move;
      if (!listed) continue;
    }

    ss->move_count = ++move_count;

    if (main_thread_root && elapsed() > 3000) {
      char buf[UCI_MOVE_BUF];
      mutex_lock(&io_mutex);
      out_printf("info depth %d currmove %s currmovenumber %d\n", depth,
             uci_move(buf, move, pos->chess960), move_count + pos->pv_idx);
      out_flush();
      mutex_unlock(&io_mutex);
    }

    if (PvNode) (ss + 1)->pv = nullptr;

    const bool capture_or_promotion = is_capture_or_promotion(pos, move);
    const bool gives = gives_check(pos, ss, move) != 0;
    const Piece moved = moved_piece(pos, move);
    const bool move_count_pruning =
        depth < 16 && move_count >= FutilityMoveCounts[improving][depth];

    // Extensions.
    int extension = 0;
    if (singular_node && move == tt_move && is_legal(pos, move)) {
      // Singular extension: the TT move alone holds the score, so look deeper at it.
      const Value rbeta = std::max(tt_value - 2 * depth, -MATE_VALUE);
      const Move saved_counter = ss->counter_move;
      ss->excluded_move = move;
      ss->skip_early_pruning = true;
      const Value v = search<false>(pos, ss, rbeta - 1, rbeta, depth / 2, PvNode ? false : cut_node);
      ss->skip_early_pruning = false;
      ss->excluded_move = 0;
      if (v < rbeta) extension = 1;
      // The nested search used this record's picker: restore it past the TT move.
      picker_init_main(pos, tt_move, depth);
      ss->stage++;
      ss->counter_move = saved_counter;
    } else if (gives && !move_count_pruning && see_test(pos, move, 0)) {
      // Check extension: safe checks are searched one ply deeper.
      extension = 1;
    }

    const Depth new_depth = depth - 1 + extension;

    // Pruning at shallow depth.
    if (!root_node && best_value > -MATE_IN_MAX_PLY) {
      if (!capture_or_promotion && !gives &&
          !(advanced_pawn_push(pos, move) && non_pawn_material(pos) < 5000)) {
        // Move count pruning: late quiet moves rarely matter at low depth.
        if (move_count_pruning) continue;

        const int lmr_depth = std::max(
            new_depth - Reductions[PvNode][improving][std::min(depth, 63)][std::min(move_count, 63)], 0);

        // Counter-move history: quiet moves that failed before in this line.
        const Square to = to_sq(move);
        if (lmr_depth < 3 && (!cmh1 || cmh_get(cmh1, moved, to) < 0) &&
            (!cmh2 || cmh_get(cmh2, moved, to) < 0) &&
            (!cmh4 || cmh_get(cmh4, moved, to) < 0 || (cmh1 && cmh2)))
          continue;

        // Futility (parent): the static evaluation plus a margin stays below alpha.
        if (!in_check && lmr_depth < 7 && ss->static_eval + 256 + 200 * lmr_depth <= alpha) continue;

        // Exchange: quiet moves that lose material at low depth.
        if (lmr_depth < 8 && !extension && !see_test(pos, move, -35 * lmr_depth * lmr_depth)) continue;
      } else if (depth < 7 && !extension && !see_test(pos, move, -PAWN_VALUE_EG * depth)) {
        // Exchange: captures and checks that lose more than a pawn per ply of depth.
        continue;
      }
    }

    tt_prefetch(key_after(pos, move));

    // Legality: the root moves are all legal already.
    if (!root_node && !is_legal(pos, move)) {
      ss->move_count = --move_count;
      continue;
    }

    ss->current_move = move;
    ss->cmh_slice = cmh_slice_of(pos, moved, to_sq(move));
    do_move(pos, move, gives);

    bool do_full_depth;
    if (depth >= 3 && move_count > 1 && (!capture_or_promotion || move_count_pruning)) {
      // Late move reduction: later moves are searched shallower first.
      int r = Reductions[PvNode][improving][std::min(depth, 63)][std::min(move_count, 63)];
      if (capture_or_promotion) {
        r -= r > 0 ? 1 : 0;
      } else {
        if (!PvNode && cut_node)
          // Expected cut nodes reduce more: one refutation is enough there.
          r += 2;
        else if (type_of_m(move) == NORMAL && !see_test(pos, make_move(to_sq(move), from_sq(move)), 0))
          // Moves that escape a capture reduce less.
          r -= 2;

        const Square to = to_sq(move);
        ss->stat_score = (*pos->piece_to_history)[moved][to] + cmh_value(cmh1, moved, to) +
                         cmh_value(cmh2, moved, to) + cmh_value(cmh4, moved, to) +
                         (*pos->from_to_history)[us][from_to(move)] - 8000;
        // History: good history reduces less, bad history more.
        if (ss->stat_score > 0 && (ss - 1)->stat_score < 0)
          r -= 1;
        else if (ss->stat_score < 0 && (ss - 1)->stat_score > 0)
          r += 1;
        r = std::max(0, r - ss->stat_score / 20000);
      }
      const Depth d = std::max(new_depth - r, 1);
      value = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, d, true);
      do_full_depth = value > alpha && d != new_depth;
    } else {
      do_full_depth = !PvNode || move_count > 1;
    }

    // Full-depth zero-window search.
    if (do_full_depth)
      value = new_depth < 1 ? (gives ? -qsearch_NonPV_check(pos, ss + 1, -(alpha + 1), 0)
                                   : -qsearch_NonPV(pos, ss + 1, -(alpha + 1), 0))
                            : -search<false>(pos, ss + 1, -(alpha + 1), -alpha, new_depth, !cut_node);

    // Full-window search of the first move and of moves that raised alpha.
    if (PvNode && (move_count == 1 || (value > alpha && (root_node || value < beta)))) {
      (ss + 1)->pv = pv;
      pv[0] = 0;
      value = new_depth < 1 ? (gives ? -qsearch_PV_check(pos, ss + 1, -beta, -alpha, 0)
                                     : -qsearch_PV(pos, ss + 1, -beta, -alpha, 0))
                            : -search<true>(pos, ss + 1, -beta, -alpha, new_depth, false);
    }

    undo_move(pos, move);

    // A stopped search's values are meaningless.
    if (search_stopped_for(pos)) return 0;

    if (root_node) {
      RootMoves *rms = pos->root_moves;
      RootMove *rm = rms->move;
      while (rm < rms->move + rms->size && rm->pv[0] != move) rm++;
      if (rm < rms->move + rms->size) {
        if (move_count == 1 || value > alpha) {
          rm->score = value;
          rm->pv_size = 1;
          for (const Move *m = (ss + 1)->pv; m && *m && rm->pv_size < PLY_LIMIT; m++)
            rm->pv[rm->pv_size++] = *m;
          // The extra lines of a weakened search must not make it think longer.
          if (move_count > 1 && pos->thread_idx == 0 && (pos->pv_idx == 0 || !Skill.enabled))
            mainThread.best_move_changes += 1;
        } else {
          // Failed moves keep their previous order in the stable sort.
          rm->score = -INFINITE_VALUE;
        }
      }
    }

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

    if (!capture_or_promotion && move != best_move && quiet_count < 64) quiets[quiet_count++] = move;
  }

  if (!move_count) {
    // No legal move: mate or stalemate (or only the excluded move).
    if (excluded) return alpha;
    best_value = in_check ? mated_in(ss->ply) : DrawValue[us];
  } else if (best_move) {
    // Reward the quiet move that cut or raised alpha; punish the refuted previous move.
    if (!is_capture_or_promotion(pos, best_move))
      update_stats(pos, ss, best_move, quiets, quiet_count, stat_bonus(depth));
    if ((ss - 1)->move_count == 1 && !pos->state->captured_piece)
      update_cm_stats(ss - 1, piece_on(pos, prev_sq), prev_sq, -refutation_penalty(depth));
  } else if (depth >= 3 && !pos->state->captured_piece && move_is_ok((ss - 1)->current_move)) {
    // All moves failed low: the previous quiet move was a good one.
    update_cm_stats(ss - 1, piece_on(pos, prev_sq), prev_sq, stat_bonus(depth));
  }

  if (excluded) return best_value;

  tt_entry_save(tte, key, value_to_tt(best_value, ss->ply),
                best_value >= beta            ? LOWER_BOUND
                : PvNode && best_move         ? EXACT_BOUND
                                              : UPPER_BOUND,
                depth, best_move, ss->static_eval);
  return best_value;
}

Value search_PV(Pos *pos, State *ss, Value alpha, Value beta, Depth depth) {
  return search<true>(pos, ss, alpha, beta, depth, false);
}

Value search_NonPV(Pos *pos, State *ss, Value alpha, Depth depth, bool cut_node) {
  return search<false>(pos, ss, alpha, alpha + 1, depth, cut_node);
}
