// Shared set-up of the material, pawn and endgame tests: start-up tables and
// a position with its own hash tables.
#pragma once

#include <gtest/gtest.h>

#include "board/position.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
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
  EvalPos(const EvalPos &) = delete;
  explicit EvalPos(const char *fen) {
    eval_tables_once();
    memset((void *)&pos, 0, POS_BOARD_SIZE);
    pos.state = &st[4];
    pos_set(&pos, fen, 0);
    pos.pawn_table = pawn_table_alloc();
    pos.material_table = material_table_alloc();
  }
  ~EvalPos() {
    pawn_table_free(pos.pawn_table);
    material_table_free(pos.material_table);
  }
  const MaterialEntry *material() { return material_probe(&pos); }
  const PawnEntry *pawns() { return pawn_probe(&pos); }
};
