// Staged move picker and history statistics.
#include "moves/movepick.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "board/legality.h"
#include "board/psqt.h"
#include "moves/movegen.h"

// --- set-up -----------------------------------------------------------------

void picker_init_main(Pos *pos, const Histories *h, Move tt_move, Depth d) {
  State *st = pos->state;
  // The counter move is looked up by the piece now standing on the previous move's destination,
  // the same key update_stats writes under. It is not checked here; quiet_candidate tests it when
  // its stage comes.
  const Square prev_sq = to_sq((st - 1)->current_move);
  st->picker_depth = d;
  st->counter_move = (*h->counter_move_table)[piece_on(pos, prev_sq)][prev_sq];
  st->tt_move = tt_move;
  st->stage = checkers(pos) ? STAGE_EVASION_TT : STAGE_MAIN_TT;
  // Skipping the TT stage by stage++ relies on the enum placing each generating stage right after
  // its TT stage: STAGE_EVASION_TT is followed by STAGE_EVASIONS_INIT, STAGE_MAIN_TT by
  // STAGE_CAPTURES_INIT.
  if (!tt_move || !is_pseudo_legal(pos, tt_move)) {
    st->stage++;
    st->tt_move = 0;
  }
}

void picker_init_qs(Pos *pos, Move tt_move, Depth d) {
  State *st = pos->state;
  // Check is tested before depth, so a node in check gets its full list of evasions however deep
  // in quiescence it lies.
  if (checkers(pos))
    st->stage = STAGE_EVASION_TT;
  else if (d >= QS_CHECKS_DEPTH)
    st->stage = STAGE_QS_CHECKS_TT;
  else if (d > QS_RECAPTURES_DEPTH)
    st->stage = STAGE_QS_TT;
  else {
    // Deep in quiescence only recaptures are searched; the TT move plays no part.
    st->stage = STAGE_RECAPTURES_INIT;
    st->recapture_sq = (uint8_t)to_sq((st - 1)->current_move);
    st->tt_move = 0;
    return;
  }
  st->tt_move = tt_move;
  if (!tt_move || !is_pseudo_legal(pos, tt_move)) {
    st->stage++;
    st->tt_move = 0;
  }
}

void picker_init_probcut(Pos *pos, Move tt_move, Value threshold) {
  State *st = pos->state;
  st->see_threshold = threshold;
  st->stage = STAGE_PROBCUT_TT;
  // The TT move must pass the same exchange test as the generated captures in
  // STAGE_PROBCUT_CAPTURES. The tests run left to right, so the board is consulted about the
  // capture once the move is known to fit the position.
  st->tt_move = tt_move && is_pseudo_legal(pos, tt_move) && is_capture(pos, tt_move) &&
                        see_test(pos, tt_move, threshold)
                    ? tt_move
                    : 0;
  if (!st->tt_move) st->stage++;
}

// --- scoring and ordering -------------------------------------------------------

void score_captures(Pos *pos) {
  const Color us = stm(pos);
  for (ExtMove *m = pos->state->cur_move; m < pos->state->end_moves; m++) {
    const Square to = to_sq(m->move);
    // For equal victims, a capture two ranks further from home scores 400 less.
    m->value = PieceValue[MG][piece_on(pos, to)] - CAPTURE_RANK_PENALTY * relative_rank_s(us, to);
  }
}

CounterMoveHistorySlice CmhZeroSlice;

// quiet_history of every move, with the slices looked up once for the list.
void score_quiets(Pos *pos, const Histories *h) {
  const State *st = pos->state;
  // Reads up to four records back, so a picker needs at least four valid records before its own,
  // at the root too.
  const CounterMoveHistorySlice *s1 = cmh_or_zero(st[-1].cmh_slice);
  const CounterMoveHistorySlice *s2 = cmh_or_zero(st[-2].cmh_slice);
  const CounterMoveHistorySlice *s4 = cmh_or_zero(st[-4].cmh_slice);
  for (ExtMove *m = st->cur_move; m < st->end_moves; m++)
    m->value = quiet_history_in(h, s1, s2, s4, moved_piece(pos, m->move), m->move);
}

void score_evasions(Pos *pos, const Histories *h) {
  const Color us = stm(pos);
  for (ExtMove *m = pos->state->cur_move; m < pos->state->end_moves; m++) {
    const Move move = m->move;
    const Piece pc = moved_piece(pos, move);
    if (is_capture(pos, move)) {
      // Every capture before every quiet evasion: best victim, then cheapest
      // attacker. The victim of en passant is a pawn off the destination.
      const Piece victim =
          type_of_m(move) == ENPASSANT ? make_piece(us ^ 1, PAWN) : piece_on(pos, to_sq(move));
      // Both history cells of a quiet evasion stay within +-10368 (32 * 324), so its sum is at
      // most 20736, far below the bonus of 1 << 28.
      m->value = PieceValue[MG][victim] - type_of_p(pc) + EVASION_CAPTURE_BONUS;
    } else
      m->value = (*h->piece_to_history)[pc][to_sq(move)] + (*h->from_to_history)[us][from_to(move)];
  }
}

// Moves the highest-valued entry (the earliest of equals) to begin.
static Move pick_best(ExtMove *begin, ExtMove *end) {
  // The list must not be empty. The swap can reorder the entries left behind: values 3a, 3b, 9
  // become 9, 3b, 3a, so 3b is picked before 3a.
  ExtMove *best = begin;
  for (ExtMove *p = begin + 1; p < end; p++)
    if (p->value > best->value) best = p;
  const ExtMove tmp = *begin;
  *begin = *best;
  *best = tmp;
  return begin->move;
}

// Positive entries first; returns the end of them. Order within is not kept.
static ExtMove *partition_positive(ExtMove *first, ExtMove *last) {
  // Closes in from both ends and swaps each misplaced pair. Values -1, 4, 0, 7 become 7, 4, 0, -1
  // and the result points at the 0, as zero counts as not positive.
  while (true) {
    while (true) {
      if (first == last) return first;
      if (first->value > 0)
        first++;
      else
        break;
    }
    last--;
    while (true) {
      // The entry at first is already known not to be positive, so when the ends meet here it is
      // rightly left out of the positive part.
      if (first == last) return first;
      if (last->value <= 0)
        last--;
      else
        break;
    }
    const ExtMove tmp = *first;
    *first = *last;
    *last = tmp;
    first++;
  }
}

// Descending and stable: equal values keep their generation order.
static inline void sort_by_value(ExtMove *begin, ExtMove *end) {
  stable_sort_desc(begin, end, [](const ExtMove &e) { return e.value; });
}

// --- next_move ------------------------------------------------------------------

// A killer or counter move worth trying: present, not the TT move, still
// pseudo-legal and quiet.
static bool quiet_candidate(const Pos *pos, Move m) {
  // Killers and counter moves were stored at other positions: the piece may have gone, or the
  // destination may now hold an enemy piece, which would make the move a capture already covered
  // by the capture stages.
  return m && m != pos->state->tt_move && is_pseudo_legal(pos, m) && !is_capture(pos, m);
}

// Works as a resumable routine: each call enters at the stored stage, and the stage is advanced
// before a move is returned, so the next call continues behind it. A stage that runs dry falls
// through to the next. Once a final stage returns 0, the stage stays put and further calls return
// 0 again.
static Move pick_next(Pos *pos, const Histories *h) {
  State *st = pos->state;
  Move move;

  switch (st->stage) {
  case STAGE_MAIN_TT:
  case STAGE_EVASION_TT:
  case STAGE_QS_CHECKS_TT:
  case STAGE_QS_TT:
  case STAGE_PROBCUT_TT:
    // Nothing is generated yet, but the child's picker starts its list at this record's end_moves,
    // so it must be set before the TT move is searched.
    st->end_moves = (st - 1)->end_moves;
    st->stage++;
    return st->tt_move;

  case STAGE_CAPTURES_INIT:
    // Bad captures are collected in the same region the captures are picked from, so both pointers
    // start at its beginning.
    st->end_bad_captures = st->cur_move = (st - 1)->end_moves;
    st->end_moves = generate_captures(pos, st->cur_move);
    score_captures(pos);
    st->stage = STAGE_GOOD_CAPTURES;
    [[fallthrough]];

  case STAGE_GOOD_CAPTURES:
    while (st->cur_move < st->end_moves) {
      move = pick_best(st->cur_move++, st->end_moves);
      if (move == st->tt_move) continue;
      // Each pick frees a slot before cur_move, so storing a losing capture cannot overwrite one
      // still to be picked. If A and C lose and B does not, A goes to slot 0, B is returned and C
      // goes to slot 1.
      if (see_test(pos, move, 0)) return move;
      // Losing captures wait at the front of the region for the last stage.
      (st->end_bad_captures++)->move = move;
    }
    st->stage = STAGE_KILLER2;
    move = st->killers[0];
    if (quiet_candidate(pos, move)) return move;
    [[fallthrough]];

  case STAGE_KILLER2:
    st->stage = STAGE_COUNTER_MOVE;
    move = st->killers[1];
    if (quiet_candidate(pos, move)) return move;
    [[fallthrough]];

  case STAGE_COUNTER_MOVE:
    st->stage = STAGE_QUIETS_INIT;
    move = st->counter_move;
    // A counter move equal to a killer has had its turn in the two stages before.
    if (quiet_candidate(pos, move) && move != st->killers[0] && move != st->killers[1]) return move;
    [[fallthrough]];

  case STAGE_QUIETS_INIT:
    // Quiets are written behind the stored bad captures, over the captures already dealt with.
    // Starting at the parent's end_moves would destroy the bad ones.
    st->cur_move = st->end_bad_captures;
    st->end_moves = generate_quiets(pos, st->cur_move);
    score_quiets(pos, h);
    if (st->picker_depth < QUIET_SORT_ALL_DEPTH)
      sort_by_value(st->cur_move, partition_positive(st->cur_move, st->end_moves));
    else
      sort_by_value(st->cur_move, st->end_moves);
    st->stage = STAGE_QUIETS;
    [[fallthrough]];

  case STAGE_QUIETS:
    while (st->cur_move < st->end_moves) {
      move = (st->cur_move++)->move;
      // These moves were returned by earlier stages. An empty killer or counter move is 0 and
      // matches no generated move.
      if (move != st->tt_move && move != st->killers[0] && move != st->killers[1] &&
          move != st->counter_move)
        return move;
    }
    st->stage = STAGE_BAD_CAPTURES;
    // Rewinds to the stored losing captures. end_moves stays behind the quiets, so the children's
    // lists do not overwrite them, and the TT move was filtered out before storing.
    st->cur_move = (st - 1)->end_moves;
    [[fallthrough]];

  case STAGE_BAD_CAPTURES:
    if (st->cur_move < st->end_bad_captures) return (st->cur_move++)->move;
    return 0;

  case STAGE_EVASIONS_INIT:
    st->cur_move = (st - 1)->end_moves;
    st->end_moves = generate_evasions(pos, st->cur_move);
    score_evasions(pos, h);
    st->stage = STAGE_BEST_REMAINDER;
    goto best_remainder;

  case STAGE_QS_CHECKS_CAPTURES_INIT:
  case STAGE_QS_CAPTURES_INIT:
    st->cur_move = (st - 1)->end_moves;
    st->end_moves = generate_captures(pos, st->cur_move);
    score_captures(pos);
    // One increment serves both cases: with quiet checks it leads to STAGE_QS_CHECKS_CAPTURES,
    // without them to STAGE_BEST_REMAINDER. Reordering the enum would break this.
    st->stage++;
    if (st->stage == STAGE_BEST_REMAINDER) goto best_remainder;
    [[fallthrough]];

  case STAGE_QS_CHECKS_CAPTURES:
    while (st->cur_move < st->end_moves) {
      move = pick_best(st->cur_move++, st->end_moves);
      if (move != st->tt_move) return move;
    }
    // The captures are used up, so the quiet checks reuse their space. They are not scored and
    // come out in generation order.
    st->cur_move = (st - 1)->end_moves;
    st->end_moves = generate_quiet_checks(pos, st->cur_move);
    st->stage = STAGE_QS_QUIET_CHECKS;
    [[fallthrough]];

  case STAGE_QS_QUIET_CHECKS:
    while (st->cur_move < st->end_moves) {
      move = (st->cur_move++)->move;
      if (move != st->tt_move) return move;
    }
    return 0;

  case STAGE_BEST_REMAINDER:
  best_remainder:
    while (st->cur_move < st->end_moves) {
      move = pick_best(st->cur_move++, st->end_moves);
      if (move != st->tt_move) return move;
    }
    return 0;

  case STAGE_RECAPTURES_INIT:
    st->cur_move = (st - 1)->end_moves;
    st->end_moves = generate_captures(pos, st->cur_move);
    score_captures(pos);
    st->stage = STAGE_RECAPTURES;
    [[fallthrough]];

  case STAGE_RECAPTURES:
    while (st->cur_move < st->end_moves) {
      move = pick_best(st->cur_move++, st->end_moves);
      // Captures landing elsewhere are dropped, so what remains is the retakes on the square of
      // the previous move.
      if (to_sq(move) == st->recapture_sq) return move;
    }
    return 0;

  case STAGE_PROBCUT_INIT:
    st->cur_move = (st - 1)->end_moves;
    st->end_moves = generate_captures(pos, st->cur_move);
    score_captures(pos);
    st->stage = STAGE_PROBCUT_CAPTURES;
    [[fallthrough]];

  case STAGE_PROBCUT_CAPTURES:
    while (st->cur_move < st->end_moves) {
      move = pick_best(st->cur_move++, st->end_moves);
      if (move != st->tt_move && see_test(pos, move, st->see_threshold)) return move;
    }
    return 0;

  default: return 0;
  }
}

// --- statistics updates ---------------------------------------------------------

// x moves towards 32 * D * sign(bonus) by |bonus| / D of the distance.
// Bound: with |bonus| < D the step is increasing in x, maps +-32D into
// [-32D, 32D], and the truncation of x * |bonus| / D (towards zero) moves the
// result by less than 1, which cannot carry an integer past +-32D. Cells start
// at zero, so they stay within +-32D and 16 bits hold them.
static_assert(HISTORY_BONUS_LIMIT <= CMH_DIVISOR, "bonuses below both divisors");
static_assert(32 * CMH_DIVISOR <= INT16_MAX && 32 * HISTORY_BONUS_LIMIT <= INT16_MAX,
              "history cells fit 16 bits");
// With divisor 324 and bonus 100, a cell goes from 0 to 3200, then to 3200 - 987 + 3200 = 5413. At
// 10368 the pull back is exactly 3200, so the cell stays there.
static inline int16_t history_step(int x, int bonus, int divisor) {
  const int64_t w = bonus >= 0 ? bonus : -(int64_t)bonus;
  return (int16_t)(x - (int64_t)x * w / divisor + 32 * (int64_t)bonus);
}

static_assert((CASTLING | 0x3fff) <= UINT16_MAX, "a move fits a counter-move cell");

// The limit is exclusive, so 323 is applied and 324 is not. It is also used for the counter-move
// history, despite that table's larger divisor, so one bonus updates all the tables or none.
static inline bool bonus_applies(int bonus) {
  return bonus > -HISTORY_BONUS_LIMIT && bonus < HISTORY_BONUS_LIMIT;
}

static void cmh_update(CounterMoveHistorySlice *slice, Piece pc, Square s, int bonus) {
  std::atomic_ref<int16_t> cell((*slice)[pc][s]);
  cell.store(history_step(cell.load(std::memory_order_relaxed), bonus, CMH_DIVISOR),
             std::memory_order_relaxed);
}

void update_cm_stats(State *ss, Piece pc, Square s, int bonus) {
  if (!bonus_applies(bonus)) return;
  // Missing slices are skipped rather than replaced by CmhZeroSlice, which has to stay zero for
  // the readers.
  if ((ss - 1)->cmh_slice) cmh_update((ss - 1)->cmh_slice, pc, s, bonus);
  if ((ss - 2)->cmh_slice) cmh_update((ss - 2)->cmh_slice, pc, s, bonus);
  if ((ss - 4)->cmh_slice) cmh_update((ss - 4)->cmh_slice, pc, s, bonus);
}

static void update_quiet(Pos *pos, Histories *h, State *ss, Move m, int bonus) {
  const Piece pc = moved_piece(pos, m);
  if (!bonus_applies(bonus)) return;
  // Indexed by the side to move, whereas quiet_history_in reads by the piece's colour. The two
  // agree because pos is taken before the move is made.
  int16_t &ft = (*h->from_to_history)[stm(pos)][from_to(m)];
  ft = history_step(ft, bonus, HISTORY_BONUS_LIMIT);
  int16_t &pt = (*h->piece_to_history)[pc][to_sq(m)];
  pt = history_step(pt, bonus, HISTORY_BONUS_LIMIT);
  update_cm_stats(ss, pc, to_sq(m), bonus);
}

void update_stats(Pos *pos, Histories *h, State *ss, Move m, const Move *quiets, int quiets_count,
                  int bonus) {
  // Moving the first killer down keeps the two distinct: with killers A, B and m = B the result is
  // B, A. If m is already first, nothing changes.
  if (ss->killers[0] != m) {
    ss->killers[1] = ss->killers[0];
    ss->killers[0] = m;
  }

  update_quiet(pos, h, ss, m, bonus);

  // Without a slice there was no move at the previous ply, so there is nothing to record a reply
  // to.
  if ((ss - 1)->cmh_slice) {
    const Square prev_sq = to_sq((ss - 1)->current_move);
    (*h->counter_move_table)[piece_on(pos, prev_sq)][prev_sq] = (uint16_t)m;
  }

  // The quiets get the negated bonus, so a list that also held m would largely undo its reward.
  for (int i = 0; i < quiets_count; i++) update_quiet(pos, h, ss, quiets[i], -bonus);
}

void history_clear(Histories *h) {
  if (h->piece_to_history) memset(h->piece_to_history, 0, sizeof(PieceToHistory));
  if (h->counter_move_table) memset(h->counter_move_table, 0, sizeof(CounterMoveTable));
  if (h->from_to_history) memset(h->from_to_history, 0, sizeof(FromToHistory));
}

void cmh_clear(CounterMoveHistory *table) {
  // These are plain writes, not atomic ones, so no thread may be using the table while it is
  // cleared.
  if (table) memset((void *)table, 0, sizeof(CounterMoveHistory));
}

// The stages only ever move forward; builds with assertions check it.
Move next_move(Pos *pos, const Histories *h) {
  // The check rests on the enum order, including jumps such as STAGE_EVASIONS_INIT to
  // STAGE_BEST_REMAINDER.
  [[maybe_unused]] const int before = pos->state->stage;
  const Move m = pick_next(pos, h);
  assert(pos->state->stage >= before);
  return m;
}
