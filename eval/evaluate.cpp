// The evaluation driver: material and pawn probes, the attack-dependent
// terms, initiative, scale factor and the phase blend.
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "eval/endgame.h"
#include "eval/eval_terms.h"
#include "eval/nnue.h"

// Turns a position into one value from the side to move's view, through the network or through
// hand-written terms. Both paths probe the material table first and hand over to a specialised
// endgame routine when the entry names one. The hand-written path adds middlegame and endgame
// halves from White's view, lets init_attacks seed the AttackInfo that the later terms share, then
// blends the halves by phase and flips the sign for Black. This global is filled by the tracing
// instantiation, which returns the same value as the plain one.
EvalTrace eval_trace;

void dbg_print(void) {}

// Attack maps of the kings and pawns, king zones and mobility areas.
template <Color Us>
static void init_attacks(const Pos *pos, AttackInfo *ai) {
  constexpr Color Them = Us ^ 1;
  const Bitboard king_att = attacks_king(king_square(pos, Us));
  // Read through ai->pe, so the caller must set that pointer first.
  const Bitboard pawn_att = ai->pe->pawn_attacks[Us];
  ai->attacked_by[Us][KING] = king_att;
  ai->attacked_by[Us][PAWN] = pawn_att;
  ai->attacked_by[Us][0] = king_att | pawn_att;
  // Only king and pawn overlaps count here; pawn_att is a plain set, so a square hit by two pawns
  // does not show.
  ai->attacked_twice[Us] = king_att & pawn_att;
  ai->king_attackers_weight[Us] = 0;
  ai->king_adjacent_attacks[Us] = 0;

  if (non_pawn_material_c(pos, Us) >= KING_ATTACK_MATERIAL) {
    const Bitboard their_king_att = attacks_king(king_square(pos, Them));
    // The ring plus its copy one rank nearer to us: a black king on g8 also gets f6, g6 and h6.
    ai->king_zone[Them] = their_king_att | shift_down(Us, their_king_att);
    // Counts attacked ring squares, not pawns: one pawn hitting two of them adds 2.
    ai->king_attackers_count[Us] = popcount(their_king_att & pawn_att);
  } else {
    ai->king_zone[Them] = 0;
    ai->king_attackers_count[Us] = 0;
  }

  // Our pawns that are blocked or not yet advanced do not count as mobility.
  const Bitboard low_ranks = RankBB[relative_rank(Us, RANK_2)] | RankBB[relative_rank(Us, RANK_3)];
  // Shifting all pieces one rank towards our side puts each on the square behind it, so a pawn
  // found there is blocked.
  const Bitboard stuck = pieces_cp(pos, Us, PAWN) & (shift_down(Us, pieces(pos)) | low_ranks);
  // Their pawn attacks come from the pawn entry because attacked_by[Them] is not filled yet when
  // White's call runs first.
  ai->mobility_area[Us] = ~(ai->pe->pawn_attacks[Them] | SquareBB[king_square(pos, Us)] | stuck);
}

// Bonus to the side ahead in the endgame for pawns, asymmetry and king
// activity; it may shrink the endgame value to zero but never flip it.
Score eval_initiative(const Pos *pos, const PawnEntry *pe, Value eg) {
  const Square wk = king_square(pos, WHITE), bk = king_square(pos, BLACK);
  const int king_distance = distance_f(wk, bk) - distance_r(wk, bk);
  const Bitboard pawns = pieces_p(pos, PAWN);
  const Bitboard queen_side = FileBB[FILE_A] | FileBB[FILE_B] | FileBB[FILE_C] | FileBB[FILE_D];
  const int both_flanks = (pawns & queen_side) && (pawns & ~queen_side);
  // With asymmetry 2, king_distance 1 and 10 pawns on both flanks: 8 * -14 + 120 + 16 = 24.
  const int value =
      8 * (pe->asymmetry + king_distance - 17) + 12 * popcount(pawns) + 16 * both_flanks;
  // A level endgame has sign 0 and gets nothing. For eg = 15 and value = -40 the cap gives -15,
  // leaving exactly zero.
  const int sign = (eg > 0) - (eg < 0);
  const int abs_eg = eg < 0 ? -eg : eg;
  return S(0, sign * (value > -abs_eg ? value : -abs_eg));
}

int eval_scale_factor(const Pos *pos, const MaterialEntry *me, Value eg) {
  // A zero eg counts as Black's, which cannot matter to the blend since the factor multiplies
  // zero.
  const Color strong = eg > 0 ? WHITE : BLACK;
  const Color weak = strong ^ 1;
  int sf = me->factor[strong];
  if (me->scaling_func[strong]) {
    const Value r = endgame_funcs[me->scaling_func[strong]](pos, strong);
    if (r != SCALE_FACTOR_NONE) sf = r;
  }

  // Only the two general factors are refined below; any other verdict from the table or the
  // routine stands.
  if (sf == SCALE_FACTOR_NORMAL || sf == SCALE_FACTOR_ONEPAWN) {
    if (opposite_bishops(pos)) {
      // Opposite bishops alone are very drawish, less so with other pieces.
      if (non_pawn_material_c(pos, WHITE) == BISHOP_VALUE_MG &&
          non_pawn_material_c(pos, BLACK) == BISHOP_VALUE_MG)
        sf = more_than_one(pieces_p(pos, PAWN)) ? 31 : 9;
      else
        sf = 46;
    } else {
      // The weak king in front of one or two strong pawns.
      const Bitboard strong_pawns = pieces_cp(pos, strong, PAWN);
      // One strong pawn inside the mask is enough, but all are counted: the factor is 44 for one
      // pawn and 51 for two.
      if ((eg < 0 ? -eg : eg) <= BISHOP_VALUE_EG && popcount(strong_pawns) <= 2 &&
          (strong_pawns & PassedPawnMask[weak][king_square(pos, weak)]))
        sf = 37 + 7 * popcount(strong_pawns);
    }
  }
  return sf;
}

template <bool Trace>
Value evaluate_impl(Pos *pos, EvalData *ed) {
  const Color us = stm(pos);

  MaterialEntry *me = material_probe(pos, ed->material_table);
  if (me->eval_func) {
    if constexpr (Trace) {
      eval_trace.kind = EVAL_TRACE_ENDGAME;
      eval_trace.endgame_routine = me->eval_func;
    }
    // Returned as it comes, with no sign flip or tempo added here.
    return endgame_funcs[me->eval_func](pos, me->eval_strong_side);
  }

  Score score = pos_psq(pos) + S(me->imbalance, me->imbalance);

  PawnEntry *pe = pawn_probe(pos, ed->pawn_table);
  score += pe->score;

  if constexpr (Trace) {
    eval_trace.kind = EVAL_TRACE_FULL;
    eval_trace.terms[TERM_IMBALANCE][WHITE] = S(me->imbalance, me->imbalance);
    eval_trace.terms[TERM_PAWNS][WHITE] = pe->score;
    eval_trace.phase = me->phase;
  }

  Value v = (mg_value(score) + eg_value(score)) / 2;
  // Lopsided positions stop here without tempo. The tracing build goes on to fill the remaining
  // terms but keeps v aside, to return it at the end.
  if (abs(v) > LAZY_THRESHOLD) {
    if constexpr (Trace) {
      eval_trace.kind = EVAL_TRACE_LAZY;
      eval_trace.lazy_value = v;
    } else {
      return us == WHITE ? v : -v;
    }
  }

  // Without tracing this starts uninitialised, and init_attacks fills only part of it, so a term
  // may read other fields only after an earlier one has written them.
  AttackInfo ai;
  if constexpr (Trace) memset((void *)&ai, 0, sizeof(ai));  // the trace copies it whole
  ai.me = me;
  ai.pe = pe;
  init_attacks<WHITE>(pos, &ai);
  init_attacks<BLACK>(pos, &ai);

  Score t[2];
  // C++ leaves the order of the two calls in a subtraction open, so neither colour's call may
  // depend on the other's having run. The statements themselves do run in order, knights to
  // queens.
  score +=
      eval_pieces<WHITE, KNIGHT, Trace>(pos, &ai) - eval_pieces<BLACK, KNIGHT, Trace>(pos, &ai);
  score +=
      eval_pieces<WHITE, BISHOP, Trace>(pos, &ai) - eval_pieces<BLACK, BISHOP, Trace>(pos, &ai);
  score += eval_pieces<WHITE, ROOK, Trace>(pos, &ai) - eval_pieces<BLACK, ROOK, Trace>(pos, &ai);
  score += eval_pieces<WHITE, QUEEN, Trace>(pos, &ai) - eval_pieces<BLACK, QUEEN, Trace>(pos, &ai);

  t[WHITE] = eval_king<WHITE>(pos, &ai);
  t[BLACK] = eval_king<BLACK>(pos, &ai);
  score += t[WHITE] - t[BLACK];
  if constexpr (Trace)
    eval_trace.terms[TERM_KING][WHITE] = t[WHITE], eval_trace.terms[TERM_KING][BLACK] = t[BLACK];

  t[WHITE] = eval_threats<WHITE>(pos, &ai);
  t[BLACK] = eval_threats<BLACK>(pos, &ai);
  score += t[WHITE] - t[BLACK];
  if constexpr (Trace)
    eval_trace.terms[TERM_THREATS][WHITE] = t[WHITE],
    eval_trace.terms[TERM_THREATS][BLACK] = t[BLACK];

  t[WHITE] = eval_passed<WHITE>(pos, &ai);
  t[BLACK] = eval_passed<BLACK>(pos, &ai);
  score += t[WHITE] - t[BLACK];
  if constexpr (Trace)
    eval_trace.terms[TERM_PASSED][WHITE] = t[WHITE],
    eval_trace.terms[TERM_PASSED][BLACK] = t[BLACK];

  if (non_pawn_material(pos) > SPACE_THRESHOLD) {
    t[WHITE] = eval_space<WHITE>(pos, &ai);
    t[BLACK] = eval_space<BLACK>(pos, &ai);
    score += t[WHITE] - t[BLACK];
    if constexpr (Trace)
      eval_trace.terms[TERM_SPACE][WHITE] = t[WHITE],
      eval_trace.terms[TERM_SPACE][BLACK] = t[BLACK];
  }

  // Comes after all other terms because its sign and its cap depend on the summed endgame half.
  const Score init = eval_initiative(pos, pe, eg_value(score));
  score += init;
  const Value eg = eg_value(score);
  const int sf = eval_scale_factor(pos, me, eg);
  const int phase = me->phase;

  // With mg 100, eg 40, phase 96 of 128 and a normal factor: (9600 + 1280) / 128 = 85. The factor
  // shrinks only the endgame share.
  v = (mg_value(score) * phase + eg * (PHASE_MIDGAME - phase) * sf / SCALE_FACTOR_NORMAL) /
      PHASE_MIDGAME;

  if constexpr (Trace) {
    eval_trace.terms[TERM_INITIATIVE][WHITE] = init;
    eval_trace.terms[TERM_TOTAL][WHITE] = score;
    eval_trace.scale_factor = sf;
    eval_trace.blended = v;
    eval_trace.attacks = ai;
    if (eval_trace.kind == EVAL_TRACE_LAZY) {
      v = eval_trace.lazy_value;
      return us == WHITE ? v : -v;
    }
  }
  // Tempo goes to the side to move, so it is added after the flip.
  return us == WHITE ? v + TEMPO : TEMPO - v;
}

// The template's body lives in this source file, so other files can link only against the
// instantiations named here.
template Value evaluate_impl<false>(Pos *, EvalData *);
template Value evaluate_impl<true>(Pos *, EvalData *);

int material_count(const Pos *pos) {
  // Full board: 16 + 3 * 8 + 5 * 4 + 9 * 2 = 78; kings count nothing.
  return popcount(pieces_p(pos, PAWN)) + 3 * popcount(pieces_pp(pos, KNIGHT, BISHOP)) +
         5 * popcount(pieces_p(pos, ROOK)) + 9 * popcount(pieces_p(pos, QUEEN));
}

// The network's value, with the specialised endgames and the drawish verdicts
// of the scaling routines, which know rules the network has to guess.
static Value evaluate_network(Pos *pos, EvalData *ed) {
  MaterialEntry *me = material_probe(pos, ed->material_table);
  if (me->eval_func) return endgame_funcs[me->eval_func](pos, me->eval_strong_side);
  Value v = nnue_evaluate(pos, ed);
  // v is from the mover's view: -50 with Black to move makes White strong. A zero v stays zero
  // under any factor.
  const Color strong = (v > 0) == (stm(pos) == WHITE) ? WHITE : BLACK;
  // Of the table's default factors only a zero is kept; reduced ones are ignored, unlike in
  // eval_scale_factor.
  int sf = me->factor[strong] ? SCALE_FACTOR_NORMAL : 0;
  if (me->scaling_func[strong]) {
    const Value r = endgame_funcs[me->scaling_func[strong]](pos, strong);
    if (r != SCALE_FACTOR_NONE) sf = r;
  }
  // Factors may only shrink the value; one above normal changes nothing.
  if (sf < SCALE_FACTOR_NORMAL) v = v * sf / SCALE_FACTOR_NORMAL;
  // A score of 100 stays 100 at material 78 and becomes 100 * 150 / 200 = 75 at material 28.
  if (OSKEL_NNUE_MATERIAL_SCALE)
    v = v * (material_count(pos) + NETWORK_MATERIAL_BASE) / NETWORK_MATERIAL_DIV;
  // Only the endgame routines claim known wins.
  return std::clamp(v, -KNOWN_WIN_VALUE + 1, KNOWN_WIN_VALUE - 1);
}

Value evaluate(Pos *pos, EvalData *ed) {
  if (eval_use_network) return evaluate_network(pos, ed);
  return evaluate_impl<false>(pos, ed);
}
