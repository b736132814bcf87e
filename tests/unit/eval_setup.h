// Shared set-up of the material, pawn and endgame tests: start-up tables and
// a position with its own hash tables.
#pragma once

#include <gtest/gtest.h>

#include "board/position.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "uci/uci.h"

inline void eval_tables_once(void) {
  static bool done = false;
  if (done) return;
  engine_startup();
  kpk_init();
  pawns_init();
  endgames_init();
  done = true;
}

struct EvalPos {
  State st[8];
  Pos pos;
  EvalData ed;
  EvalPos(const EvalPos &) = delete;
  explicit EvalPos(const char *fen) {
    eval_tables_once();
    pos_setup(&pos, st, 8, 4, nullptr, fen, 0);
    ed = {pawn_table_alloc(), material_table_alloc()};
  }
  ~EvalPos() {
    pawn_table_free(ed.pawn_table);
    material_table_free(ed.material_table);
  }
  const MaterialEntry *material() { return material_probe(&pos, ed.material_table); }
  const PawnEntry *pawns() { return pawn_probe(&pos, ed.pawn_table); }
};
