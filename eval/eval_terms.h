// Shared record and term routines of the evaluation. Terms are written once
// per colour; the driver and the piece terms also have a tracing instantiation
// for the "eval" command, so the normal one carries no tracing code.
#pragma once

#include "board/position.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/evaluate.h"

enum {
  TEMPO = 20,
  LAZY_THRESHOLD = 1500,
  SPACE_THRESHOLD = 12221,
  KING_ATTACK_MATERIAL = QUEEN_VALUE_MG,
};

// Attack maps and king-attack counters built by one evaluation.
struct AttackInfo {
  MaterialEntry *me;
  PawnEntry *pe;
  Bitboard attacked_by[2][8];  // [colour][piece type], 0 = all pieces
  Bitboard attacked_twice[2];
  Bitboard king_zone[2];
  Bitboard mobility_area[2];
  int king_attackers_count[2];
  int king_attackers_weight[2];
  int king_adjacent_attacks[2];
};

// Rows of the "eval" table.
enum EvalTerm {
  TERM_MATERIAL,
  TERM_IMBALANCE,
  TERM_PAWNS,
  TERM_KNIGHTS,
  TERM_BISHOPS,
  TERM_ROOKS,
  TERM_QUEENS,
  TERM_MOBILITY,
  TERM_KING,
  TERM_THREATS,
  TERM_PASSED,
  TERM_SPACE,
  TERM_INITIATIVE,
  TERM_TOTAL,
  TERM_NB
};

// Filled only by the tracing instantiation, which runs on the UCI thread.
struct EvalTrace {
  Score terms[TERM_NB][2];  // per colour, that colour's own view
  int kind;                 // EVAL_TRACE_* below
  int endgame_routine;      // index of the evaluation or scaling routine used
  int phase;
  int scale_factor;
  Value lazy_value;    // white's view, when the lazy exit decided
  Value blended;       // white's view, before the tempo
  AttackInfo attacks;  // as the terms left them
};
enum { EVAL_TRACE_FULL, EVAL_TRACE_ENDGAME, EVAL_TRACE_LAZY };
extern EvalTrace eval_trace;

template <bool Trace>
Value evaluate_impl(Pos *pos, EvalData *ed);

template <Color Us, PieceType Pt, bool Trace>
Score eval_pieces(const Pos *pos, AttackInfo *ai);
template <Color Us>
Score eval_king(const Pos *pos, AttackInfo *ai);
template <Color Us>
Score eval_threats(const Pos *pos, const AttackInfo *ai);
template <Color Us>
Score eval_passed(const Pos *pos, const AttackInfo *ai);
template <Color Us>
Score eval_space(const Pos *pos, const AttackInfo *ai);

// Shelter and storm of colour c's king, cached in the pawn entry.
Score king_shelter(const Pos *pos, PawnEntry *pe, Color c, Square ksq);
// The uncached shelter value of a king on ksq (middlegame units).
Value shelter_value(const Pos *pos, Color c, Square ksq);

// Endgame bonus of the initiative for the summed endgame value eg, as S(0, x).
Score eval_initiative(const Pos *pos, const PawnEntry *pe, Value eg);
// Scale factor of the endgame half eg (after the initiative).
int eval_scale_factor(const Pos *pos, const MaterialEntry *me, Value eg);

// Middlegame penalty for a king danger value.
static inline Value king_danger_penalty(int danger) {
  if (danger <= 0) return 0;
  const int64_t p = (int64_t)danger * danger / 4096;
  return p < 2 * BISHOP_VALUE_MG ? (Value)p : 2 * BISHOP_VALUE_MG;
}
