// Static evaluation of a position for the search.
#pragma once

#include "board/position.h"
#include "eval/material.h"
#include "eval/pawns.h"

// What the evaluation keeps per search thread: its pawn and material hash
// tables. An evaluation with more per-thread data (accumulators) adds it here.
struct EvalData {
  PawnEntry *pawn_table;
  MaterialEntry *material_table;
  // The network's first layer, one per entry of the thread's state stack
  // (none outside the search threads: then the network refreshes in full).
  NnueAccumulator *accumulators = nullptr;
  const State *state_stack = nullptr;
  // The thread's last first layer of each king slot, for cheaper refreshes.
  NnueRefreshCache *refresh_cache = nullptr;
};

// Evaluation of the position from the side to move's view, tempo included.
// The position must be legal and ed's tables set; only they are written.
Value evaluate(Pos *pos, EvalData *ed);

// The material on the board, both sides: pawns 1, knights and bishops 3,
// rooks 5, queens 9 (78 on a full board).
int material_count(const Pos *pos);
// The network's score is scaled by it, times (m + BASE) / DIV: the full
// board keeps the score, and the fewer the pieces, the less it is trusted.
// -DOSKEL_NNUE_MATERIAL_SCALE=0 builds the engine without it, as the
// networks' training games up to network 19 were played.
enum { NETWORK_MATERIAL_BASE = 122, NETWORK_MATERIAL_DIV = 200 };
#ifndef OSKEL_NNUE_MATERIAL_SCALE
#define OSKEL_NNUE_MATERIAL_SCALE 1
#endif
// A network score as it was before that scaling, for what was fitted or is
// trained on unscaled scores (the network's WDL model, datagen's records).
static inline Value network_unscaled(Value v, int material) {
  if (!OSKEL_NNUE_MATERIAL_SCALE) return v;
  return v * NETWORK_MATERIAL_DIV / (material + NETWORK_MATERIAL_BASE);
}

// Fetches the table entries the evaluation of the position just reached
// will read, when its move changed their keys (prev is the state before).
static inline void eval_prefetch(const EvalData *ed, const State *prev, const State *st) {
  if (st->pawn_key != prev->pawn_key)
    __builtin_prefetch(&ed->pawn_table[st->pawn_key & (PAWN_TABLE_SIZE - 1)]);
  if (st->material_key != prev->material_key)
    __builtin_prefetch(&ed->material_table[st->material_key >> 51]);
}

// Debugging hook of the benchmark and the time check; does nothing.
void dbg_print(void);
