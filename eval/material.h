// Per-thread material hash table: phase, imbalance, endgame routine choice
// and default scale factors, all derived from the material key alone.
#pragma once

#include "board/position.h"

struct MaterialEntry {
  Key stored_key;
  int32_t phase;             // 0..128, 128 = full middlegame
  int16_t imbalance;         // added to both halves of the score
  uint8_t eval_func;         // index into endgame_funcs, 0 = none
  uint8_t eval_strong_side;  // colour handed to eval_func
  uint8_t scaling_func[2];   // per strong colour: index into endgame_funcs, 0 = none
  uint8_t factor[2];         // per strong colour: default scale factor
};
static_assert(sizeof(MaterialEntry) == 24, "material entry is 24 bytes");

enum { MATERIAL_TABLE_SIZE = 8192 };

// Entry of the position's material key in table (a thread's), computed on a
// miss (always replace). The table must have MATERIAL_TABLE_SIZE entries.
MaterialEntry *material_probe(const Pos *pos, MaterialEntry *table);

// Zero-filled table of MATERIAL_TABLE_SIZE entries; nullptr when memory is
// short. Release with material_table_free.
MaterialEntry *material_table_alloc(void);
void material_table_free(MaterialEntry *table);
