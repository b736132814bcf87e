// Specialised endgames: evaluation routines that replace the whole
// evaluation and scaling routines that supply the endgame scale factor.
#pragma once

#include "board/position.h"

// Evaluation routines return a Value from the side to move's view; scaling
// routines return 0..128, or SCALE_FACTOR_NONE when they have no opinion.
typedef Value (*EndgameFunc)(const Pos *pos, Color strong_side);

enum {
  ENDGAME_CODE_COUNT = 16,
  ENDGAME_FUNC_COUNT = 22,
};

// Indices into endgame_funcs.
enum {
  EG_NONE = 0,
  EG_KPK, EG_KNNK, EG_KBNK, EG_KRKP, EG_KRKB, EG_KRKN, EG_KQKP, EG_KQKR, EG_KXK,
  SC_KNPK, SC_KNPKB, SC_KRPKR, SC_KRPKB, SC_KBPKB, SC_KBPKN, SC_KBPPKB, SC_KRPPKRP,
  SC_KBPSK, SC_KQKRPS, SC_KPSK, SC_KPKP,
};
static_assert(SC_KPKP == ENDGAME_FUNC_COUNT - 1, "routine indices");

// Material codes: upper case the strong side, lower case the weak side.
extern const char *const endgame_codes[ENDGAME_CODE_COUNT];
// [code][strong colour]: material key of the code.
extern Key endgame_keys[ENDGAME_CODE_COUNT][2];
extern const EndgameFunc endgame_funcs[ENDGAME_FUNC_COUNT];

void endgames_init(void);

Value EvaluateKXK(const Pos *pos, Color strong_side);
Value EvaluateKBNK(const Pos *pos, Color strong_side);
Value EvaluateKPK(const Pos *pos, Color strong_side);
Value EvaluateKRKP(const Pos *pos, Color strong_side);
Value EvaluateKRKB(const Pos *pos, Color strong_side);
Value EvaluateKRKN(const Pos *pos, Color strong_side);
Value EvaluateKQKP(const Pos *pos, Color strong_side);
Value EvaluateKQKR(const Pos *pos, Color strong_side);
Value EvaluateKNNK(const Pos *pos, Color strong_side);

Value ScaleKBPsK(const Pos *pos, Color strong_side);
Value ScaleKQKRPs(const Pos *pos, Color strong_side);
Value ScaleKRPKR(const Pos *pos, Color strong_side);
Value ScaleKRPKB(const Pos *pos, Color strong_side);
Value ScaleKBPPKB(const Pos *pos, Color strong_side);
Value ScaleKBPKB(const Pos *pos, Color strong_side);
Value ScaleKBPKN(const Pos *pos, Color strong_side);
Value ScaleKNPK(const Pos *pos, Color strong_side);
Value ScaleKNPKB(const Pos *pos, Color strong_side);
Value ScaleKRPPKRP(const Pos *pos, Color strong_side);
Value ScaleKPsK(const Pos *pos, Color strong_side);
Value ScaleKPKP(const Pos *pos, Color strong_side);
