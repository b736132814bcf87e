// King and pawn against king, solved at start-up: one bit per position,
// set when the pawn side (always white here) wins.
#pragma once

#include "board/types.h"

enum { KPK_INDEX_COUNT = 196608 };

extern uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];

void kpk_init(void);
// Builds the bitbase and returns the number of passes the iteration took.
int kpk_build(void);

// Nonzero when white wins. wk, bk: kings; p: white pawn on files a-d,
// ranks 2-7; us: side to move.
static inline unsigned kpk_index(Square wk, Square p, Square bk, Color us) {
  return (unsigned)(wk | (bk << 6) | (us << 12) | (file_of(p) << 13) |
                    ((RANK_7 - rank_of(p)) << 15));
}
// A pawn outside that area (never in a legal position) reads as no win.
static inline int bitbases_probe(Square wk, Square p, Square bk, Color us) {
  if ((unsigned)(rank_of(p) - RANK_2) > 5u || file_of(p) > FILE_D) return 0;
  unsigned idx = kpk_index(wk, p, bk, us);
  return (int)(KPKBitbase[idx >> 5] & (1u << (idx & 31)));
}
