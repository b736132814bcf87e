// Material table: everything derived from the piece counts alone, computed
// once per material configuration.
#include "eval/material.h"

#include <cstdlib>

#include "eval/endgame.h"

namespace {

enum { PHASE_NPM_LOW = 3915, PHASE_NPM_HIGH = 15258 };

// Indexed by a side's own pawn count.
const int PawnsSet[9] = {24, -32, 107, -51, 117, -9, -126, -21, 31};

// Kinds: 0 bishop pair, then pawn, knight, bishop, rook, queen.
// [kind scored][kind it meets], only columns up to the row's own kind.
const int QuadraticOurs[6][6] = {
    {1667},
    {40, 0},
    {32, 255, -3},
    {0, 104, 4, 0},
    {-26, -2, 47, 105, -149},
    {-185, 24, 122, 137, -134, 0},
};
const int QuadraticTheirs[6][6] = {
    {0}, {36, 0}, {9, 63, 0}, {59, 65, 42, 0}, {46, 39, 24, -24, 0}, {101, 100, -37, 141, 268, 0},
};

// Each pair of kinds is met once because k2 stops at k1. The bishop pair alone adds 1667 here,
// about 104 after the caller divides by 16.
int imbalance_of(const int us[6], const int them[6]) {
  // More than eight pawns only arrive through malformed input.
  int bonus = PawnsSet[us[PAWN] > 8 ? 8 : us[PAWN]];
  for (int k1 = 0; k1 <= QUEEN; k1++) {
    if (!us[k1]) continue;
    int v = 0;
    for (int k2 = 0; k2 <= k1; k2++)
      v += QuadraticOurs[k1][k2] * us[k2] + QuadraticTheirs[k1][k2] * them[k2];
    bonus += us[k1] * v;
  }
  return bonus;
}

// Relies on each side having its king on the board, so a single piece must be the king.
inline bool only_king(const Pos *pos, Color c) { return !more_than_one(pieces_c(pos, c)); }

}  // namespace

// The shift leaves the top 13 bits of the key, exactly the 8192 slots of the table, so shift and
// table size must change together. The stages below run from most to least specific, and an early
// return keeps the defaults for whatever it skips.
MaterialEntry *material_probe(const Pos *pos, MaterialEntry *table) {
  const Key key = pos->state->material_key;
  MaterialEntry *e = &table[key >> 51];
  if (e->stored_key == key) return e;

  *e = MaterialEntry{};
  e->stored_key = key;
  e->factor[WHITE] = e->factor[BLACK] = SCALE_FACTOR_NORMAL;

  const int npm_w = non_pawn_material_c(pos, WHITE);
  const int npm_b = non_pawn_material_c(pos, BLACK);
  int npm = npm_w + npm_b;
  // Clamping keeps the phase within its ends: 3915 or less gives 0, 15258 or more gives the full
  // PHASE_MIDGAME, and 9587 gives 64 of 128.
  npm = npm < PHASE_NPM_LOW ? PHASE_NPM_LOW : npm > PHASE_NPM_HIGH ? PHASE_NPM_HIGH : npm;
  e->phase = (npm - PHASE_NPM_LOW) * PHASE_MIDGAME / (PHASE_NPM_HIGH - PHASE_NPM_LOW);

  // Evaluation routines replace everything else.
  for (int i = 0; i < ENDGAME_CODE_COUNT; i++)
    for (Color c = WHITE; c <= BLACK; c++)
      if (!is_scaling_routine(endgame_code_routine[i]) && key == endgame_keys[i][c]) {
        e->eval_func = endgame_code_routine[i];
        e->eval_strong_side = (uint8_t)c;
        return e;
      }
  // Comes after the exact key matches, so a dedicated routine for the same material takes
  // precedence.
  if (only_king(pos, BLACK) && npm_w >= ROOK_VALUE_MG) {
    e->eval_func = EG_KXK;
    e->eval_strong_side = WHITE;
    return e;
  }
  if (only_king(pos, WHITE) && npm_b >= ROOK_VALUE_MG) {
    e->eval_func = EG_KXK;
    e->eval_strong_side = BLACK;
    return e;
  }

  // A scaling routine found by key leaves the imbalance and factors alone.
  for (int i = 0; i < ENDGAME_CODE_COUNT; i++)
    for (Color c = WHITE; c <= BLACK; c++)
      if (is_scaling_routine(endgame_code_routine[i]) && key == endgame_keys[i][c]) {
        e->scaling_func[c] = endgame_code_routine[i];
        return e;
      }

  for (Color c = WHITE; c <= BLACK; c++) {
    const Color them = c ^ 1;
    const int npm_c = non_pawn_material_c(pos, c);
    // The material total allows one bishop's worth of pieces, and the count confirms that a bishop
    // is on the board.
    if (npm_c == BISHOP_VALUE_MG && piece_count_cp(pos, c, BISHOP) && piece_count_cp(pos, c, PAWN))
      e->scaling_func[c] = SC_KBPSK;
    else if (!piece_count_cp(pos, c, PAWN) && npm_c == QUEEN_VALUE_MG &&
             piece_count_cp(pos, c, QUEEN) && piece_count_cp(pos, them, ROOK) == 1 &&
             piece_count_cp(pos, them, PAWN))
      e->scaling_func[c] = SC_KQKRPS;
  }

  const int pawns_w = piece_count_cp(pos, WHITE, PAWN);
  const int pawns_b = piece_count_cp(pos, BLACK, PAWN);
  // With pawns on both sides, a sum of 2 can only mean one each, and then either colour may be the
  // strong one.
  if (!npm_w && !npm_b && (pawns_w || pawns_b)) {
    if (!pawns_b)
      e->scaling_func[WHITE] = SC_KPSK;
    else if (!pawns_w)
      e->scaling_func[BLACK] = SC_KPSK;
    else if (pawns_w + pawns_b == 2)
      e->scaling_func[WHITE] = e->scaling_func[BLACK] = SC_KPKP;
  }

  // Few pawns and little extra material make a win unlikely.
  if (!pawns_w && npm_w - npm_b <= BISHOP_VALUE_MG)
    e->factor[WHITE] = npm_w < ROOK_VALUE_MG ? 0 : npm_b <= BISHOP_VALUE_MG ? 4 : 14;
  // Without pawns, Black gets 0 with less than a rook, 4 with a rook against a bishop, and 14 with
  // a rook against a rook.
  if (!pawns_b && npm_b - npm_w <= BISHOP_VALUE_MG)
    e->factor[BLACK] = npm_b < ROOK_VALUE_MG ? 0 : npm_w <= BISHOP_VALUE_MG ? 4 : 14;
  // Needs exactly one pawn, so it never overwrites a factor set by the pawnless cases above.
  if (pawns_w == 1 && npm_w - npm_b <= BISHOP_VALUE_MG) e->factor[WHITE] = SCALE_FACTOR_ONEPAWN;
  if (pawns_b == 1 && npm_b - npm_w <= BISHOP_VALUE_MG) e->factor[BLACK] = SCALE_FACTOR_ONEPAWN;

  int counts[2][6];
  for (Color c = WHITE; c <= BLACK; c++) {
    // Slot 0 holds a yes-or-no flag for the bishop pair, not a count, to match the first row and
    // column of the quadratic tables.
    counts[c][0] = piece_count_cp(pos, c, BISHOP) > 1;
    for (PieceType pt = PAWN; pt <= QUEEN; pt++) counts[c][pt] = piece_count_cp(pos, c, pt);
  }
  // Subtracting the same formula with the sides swapped gives White's view, and equal material
  // yields 0.
  e->imbalance = (int16_t)((imbalance_of(counts[WHITE], counts[BLACK]) -
                            imbalance_of(counts[BLACK], counts[WHITE])) /
                           16);
  return e;
}

MaterialEntry *material_table_alloc(void) {
  return (MaterialEntry *)calloc(MATERIAL_TABLE_SIZE, sizeof(MaterialEntry));
}

void material_table_free(MaterialEntry *table) { free(table); }
