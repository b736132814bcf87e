// Per-thread pawn hash table: pawn-structure score and the pawn sets the
// other evaluation terms read. Each entry also hosts the king-shelter cache.
#pragma once

#include "board/position.h"

struct PawnEntry {
  Key stored_key;
  Bitboard passed_pawns[2];  // candidates included
  Bitboard pawn_attacks[2];
  Bitboard pawn_attacks_span[2];
  Score king_safety[2];     // shelter cache, valid for king_squares/castling_rights
  Score score;              // white's pawn terms minus black's
  uint8_t king_squares[2];  // 64 = cache not valid
  uint8_t castling_rights[2];
  uint8_t semiopen_files[2];       // bit f: no own pawn on file f
  uint8_t pawns_on_squares[2][2];  // [colour][0 light, 1 dark]
  uint8_t asymmetry;               // files semi-open for exactly one colour
  uint8_t open_files;              // files with no pawn at all
};
static_assert(sizeof(PawnEntry) == 80, "pawn entry is 80 bytes");

enum { PAWN_TABLE_SIZE = 16384 };

// [opposed][phalanx][more than one supporter][relative rank].
extern Score Connected[2][2][2][8];

void pawns_init(void);

// Entry of the position's pawn key in table (a thread's), its pawn part
// recomputed on a miss (always replace; the shelter cache is then invalid).
PawnEntry *pawn_probe(const Pos *pos, PawnEntry *table);

// Zero-filled table of PAWN_TABLE_SIZE entries; nullptr when memory is short.
PawnEntry *pawn_table_alloc(void);
void pawn_table_free(PawnEntry *table);

static inline bool pawn_semiopen_file(const PawnEntry *e, Color c, int f) {
  return e->semiopen_files[c] & (1 << f);
}
// Pawns of colour c on squares of the colour of s.
static inline int pawns_on_same_color_squares(const PawnEntry *e, Color c, Square s) {
  return e->pawns_on_squares[c][(DarkSquares >> s) & 1];
}
