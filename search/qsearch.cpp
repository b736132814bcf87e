// Quiescence search: captures (and first-level quiet checks, or all evasions
// when in check) until the position is quiet, as a numbered walk (1 to 10).
#include <algorithm>

#include "board/legality.h"
#include "board/makemove.h"
#include "board/psqt.h"
#include "eval/evaluate.h"
#include "moves/movegen.h"
#include "moves/movepick.h"
#include "search/search.h"
#include "search/tt.h"
#include "search/tune.h"

template <bool PvNode, bool InCheck, bool Network>
static Value qsearch(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth) {
  constexpr const SearchValues &sv = search_values<Network>();
  Pos *pos = &th->pos;
  // 1. PV nodes: a fresh line for the child, an empty one for this node.
  Move pv[PLY_LIMIT + 1];
  Value old_alpha = alpha;
  if (PvNode) {
    (ss + 1)->pv = pv;
    ss->pv[0] = 0;
  }

  // 2. Draw or maximum ply. There is no time check in here.
  if (is_draw(pos) || ss->ply >= PLY_LIMIT)
    return ss->ply >= PLY_LIMIT && !InCheck ? evaluate(pos, &th->eval)
                                            : th->job->draw_value[stm(pos)];

  // 3. Table depth: entries below the checks level are stored one depth lower.
  const Depth tt_depth = InCheck || depth >= QS_CHECKS_DEPTH ? QS_CHECKS_DEPTH : QS_NO_CHECKS_DEPTH;

  // 4. Transposition table.
  const Key key = pos_key(pos);
  bool tt_hit;
  TtEntry *tte = tt_probe(key, &tt_hit);
  const Move tt_move = tt_hit ? tte_move(tte) : 0;
  const Value tt_value = tt_hit ? value_from_tt(tte_value(tte), ss->ply) : NONE_VALUE;

  // 5. TT cutoff at zero-window nodes.
  if (!PvNode && tt_hit && tte_depth(tte) >= tt_depth && tt_value != NONE_VALUE &&
      (tte_bound(tte) & (tt_value >= beta ? LOWER_BOUND : UPPER_BOUND)))
    return tt_value;

  // 6. Stand pat: the side to move may decline every capture.
  Value best_value, futility_base;
  if (InCheck) {
    ss->static_eval = NONE_VALUE;
    best_value = futility_base = -INFINITE_VALUE;
  } else {
    if (tt_hit) {
      best_value = ss->static_eval = tte_eval(tte);
      if (best_value == NONE_VALUE) best_value = ss->static_eval = evaluate(pos, &th->eval);
      if (tt_value != NONE_VALUE &&
          (tte_bound(tte) & (tt_value > best_value ? LOWER_BOUND : UPPER_BOUND)))
        best_value = tt_value;
    } else {
      best_value = ss->static_eval = (ss - 1)->current_move == NULL_MOVE
                                         ? -(ss - 1)->static_eval + sv.null_move_tempo
                                         : evaluate(pos, &th->eval);
    }

    if (best_value >= beta) {
      if (!tt_hit)
        tt_entry_save(tte, key, value_to_tt(best_value, ss->ply), LOWER_BOUND, NONE_DEPTH, 0,
                      ss->static_eval);
      return best_value;
    }
    if (PvNode && best_value > alpha) alpha = best_value;
    futility_base = best_value + sv.qs_futility_margin;
  }

  // 7. Picker: evasions, captures and quiet checks, captures, or recaptures, by depth.
  picker_init_qs(pos, tt_move, depth);

  // 8. Moves loop.
  Move best_move = 0;
  Move move;
  while ((move = next_move(pos, &th->hist))) {
    // 8.1. Prefetch the child's table cluster now: the tests below give the
    // load time to arrive, and a pruned move costs only the prefetch. Then
    // the check status, which exempts the move from futility.
    tt_prefetch(key_after(pos, move));
    const bool gives = gives_check(pos, ss, move) != 0;

    // 8.2. Futility: a capture that cannot lift the stand-pat score to alpha.
    if (!InCheck && !gives && futility_base > -KNOWN_WIN_VALUE && !advanced_pawn_push(pos, move)) {
      const Value futility_value = futility_base + PieceValue[EG][piece_on(pos, to_sq(move))];
      if (futility_value <= alpha) {
        best_value = std::max(best_value, futility_value);
        continue;
      }
      if (futility_base <= alpha && !see_test(pos, move, 1)) {
        best_value = std::max(best_value, futility_base);
        continue;
      }
    }

    // 8.3. Exchange: moves that lose material (quiet evasions only once a mate is ruled out).
    const bool evasion_prunable =
        InCheck && best_value > -MATE_IN_MAX_PLY && !is_capture(pos, move);
    if ((!InCheck || evasion_prunable) && type_of_m(move) != PROMOTION && !see_test(pos, move, 0))
      continue;

    // 8.4. Legality.
    if (!is_legal(pos, move)) continue;

    // 8.5. Search the move one level deeper.
    ss->current_move = move;
    search_do_move(th, move, gives);
    const Value value =
        gives ? -qsearch<PvNode, true, Network>(th, ss + 1, -beta, -alpha, depth - 1)
              : -qsearch<PvNode, false, Network>(th, ss + 1, -beta, -alpha, depth - 1);
    undo_move(pos, move);

    // 8.6. New best move: raise alpha and take its line, or fail high and store.
    if (value > best_value) {
      best_value = value;
      if (value > alpha) {
        if (PvNode) update_pv(ss->pv, move, (ss + 1)->pv);
        if (PvNode && value < beta) {
          alpha = value;
          best_move = move;
        } else {
          tt_entry_save(tte, key, value_to_tt(value, ss->ply), LOWER_BOUND, tt_depth, move,
                        ss->static_eval);
          return value;
        }
      }
    }
  }

  // 9. In check with no legal evasion: mated.
  if (InCheck && best_value == -INFINITE_VALUE) return mated_in(ss->ply);

  // 10. Store: exact when a PV node raised alpha, else an upper bound.
  tt_entry_save(tte, key, value_to_tt(best_value, ss->ply),
                PvNode && best_value > old_alpha ? EXACT_BOUND : UPPER_BOUND, tt_depth, best_move,
                ss->static_eval);
  return best_value;
}

template <bool Network>
Value qsearch_PV(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth) {
  return qsearch<true, false, Network>(th, ss, alpha, beta, depth);
}
template <bool Network>
Value qsearch_PV_check(SearchThread *th, State *ss, Value alpha, Value beta, Depth depth) {
  return qsearch<true, true, Network>(th, ss, alpha, beta, depth);
}
template <bool Network>
Value qsearch_NonPV(SearchThread *th, State *ss, Value alpha, Depth depth) {
  return qsearch<false, false, Network>(th, ss, alpha, alpha + 1, depth);
}
template <bool Network>
Value qsearch_NonPV_check(SearchThread *th, State *ss, Value alpha, Depth depth) {
  return qsearch<false, true, Network>(th, ss, alpha, alpha + 1, depth);
}

template Value qsearch_PV<false>(SearchThread *, State *, Value, Value, Depth);
template Value qsearch_PV<true>(SearchThread *, State *, Value, Value, Depth);
template Value qsearch_PV_check<false>(SearchThread *, State *, Value, Value, Depth);
template Value qsearch_PV_check<true>(SearchThread *, State *, Value, Value, Depth);
template Value qsearch_NonPV<false>(SearchThread *, State *, Value, Depth);
template Value qsearch_NonPV<true>(SearchThread *, State *, Value, Depth);
template Value qsearch_NonPV_check<false>(SearchThread *, State *, Value, Depth);
template Value qsearch_NonPV_check<true>(SearchThread *, State *, Value, Depth);
