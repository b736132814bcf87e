// Specialised endgames: evaluation routines that replace the whole
// evaluation and scaling routines that supply the endgame scale factor.
#pragma once

#include "board/position.h"

// Evaluation routines return a Value from the side to move's view; scaling
// routines return 0..128, or SCALE_FACTOR_NONE when they have no opinion.
typedef Value (*EndgameFunc)(const Pos *pos, Color strong_side);

// The one list of routines, in endgame_funcs order (the material entry stores
// these indices): index name, routine, name shown by "eval", and the material
// code that selects it, upper case the strong side and lower case the weak
// side (nullptr where a rule of the material table does). Evaluation routines
// come first, then the scaling routines from SC_KNPK on.
// clang-format off
#define ENDGAME_ROUTINES(X)                          \
  X(EG_NONE, nullptr, "none", nullptr)               \
  X(EG_KPK, EvaluateKPK, "KPK", "KPk")               \
  X(EG_KNNK, EvaluateKNNK, "KNNK", "KNNk")           \
  X(EG_KBNK, EvaluateKBNK, "KBNK", "KBNk")           \
  X(EG_KRKP, EvaluateKRKP, "KRKP", "KRkp")           \
  X(EG_KRKB, EvaluateKRKB, "KRKB", "KRkb")           \
  X(EG_KRKN, EvaluateKRKN, "KRKN", "KRkn")           \
  X(EG_KQKP, EvaluateKQKP, "KQKP", "KQkp")           \
  X(EG_KQKR, EvaluateKQKR, "KQKR", "KQkr")           \
  X(EG_KXK, EvaluateKXK, "KXK", nullptr)             \
  X(SC_KNPK, ScaleKNPK, "KNPK", "KNPk")              \
  X(SC_KNPKB, ScaleKNPKB, "KNPKB", "KNPkb")          \
  X(SC_KRPKR, ScaleKRPKR, "KRPKR", "KRPkr")          \
  X(SC_KRPKB, ScaleKRPKB, "KRPKB", "KRPkb")          \
  X(SC_KBPKB, ScaleKBPKB, "KBPKB", "KBPkb")          \
  X(SC_KBPKN, ScaleKBPKN, "KBPKN", "KBPkn")          \
  X(SC_KBPPKB, ScaleKBPPKB, "KBPPKB", "KBPPkb")      \
  X(SC_KRPPKRP, ScaleKRPPKRP, "KRPPKRP", "KRPPkrp")  \
  X(SC_KBPSK, ScaleKBPsK, "KBPsK", nullptr)          \
  X(SC_KQKRPS, ScaleKQKRPs, "KQKRPs", nullptr)       \
  X(SC_KPSK, ScaleKPsK, "KPsK", nullptr)             \
  X(SC_KPKP, ScaleKPKP, "KPKP", nullptr)
// clang-format on

#define ENDGAME_INDEX(index, func, name, code) index,
enum { ENDGAME_ROUTINES(ENDGAME_INDEX) ENDGAME_FUNC_COUNT };
#undef ENDGAME_INDEX
constexpr int endgame_code_given(const char *code) { return code ? 1 : 0; }
#define ENDGAME_HAS_CODE(index, func, name, code) +endgame_code_given(code)
enum { ENDGAME_CODE_COUNT = 0 ENDGAME_ROUTINES(ENDGAME_HAS_CODE) };
#undef ENDGAME_HAS_CODE

static inline bool is_scaling_routine(int index) { return index >= SC_KNPK; }

// Material codes in list order, taken from the list at start-up.
extern const char *endgame_codes[ENDGAME_CODE_COUNT];
// [code]: the endgame_funcs index the code selects.
extern uint8_t endgame_code_routine[ENDGAME_CODE_COUNT];
// [code][strong colour]: material key of the code.
extern Key endgame_keys[ENDGAME_CODE_COUNT][2];
extern const EndgameFunc endgame_funcs[ENDGAME_FUNC_COUNT];
extern const char *const endgame_names[ENDGAME_FUNC_COUNT];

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
