// KPK bitbase generation: classify every position, then iterate to a fixed
// point, each pass reading results already improved earlier in the pass.
#include "eval/bitbase.h"

#include <cstdio>
#include <cstdlib>

#include "board/bitboard.h"

uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];

namespace {

enum : uint8_t { INVALID = 0, UNKNOWN = 1, DRAW = 2, WIN = 4 };

struct KpkSquares {
  Square wk, bk, p;
  Color us;
};

KpkSquares kpk_decode(unsigned idx) {
  KpkSquares k;
  k.wk = (Square)(idx & 63);
  k.bk = (Square)((idx >> 6) & 63);
  k.us = (Color)((idx >> 12) & 1);
  k.p = make_square((int)((idx >> 13) & 3), RANK_7 - (int)(idx >> 15));
  return k;
}

uint8_t kpk_initial(unsigned idx) {
  KpkSquares k = kpk_decode(idx);
  if (distance(k.wk, k.bk) <= 1 || k.wk == k.p || k.bk == k.p ||
      (k.us == WHITE && (attacks_pawn(WHITE, k.p) & SquareBB[k.bk])))
    return INVALID;
  if (k.us == WHITE && rank_of(k.p) == RANK_7) {
    Square q = k.p + 8;
    if (k.wk != q && (distance(k.bk, q) > 1 || (attacks_king(k.wk) & SquareBB[q]))) return WIN;
    return UNKNOWN;
  }
  if (k.us == BLACK) {
    Bitboard covered = attacks_king(k.wk) | attacks_pawn(WHITE, k.p);
    if (!(attacks_king(k.bk) & ~covered)) return DRAW;
    if ((attacks_king(k.bk) & SquareBB[k.p]) && !(attacks_king(k.wk) & SquareBB[k.p])) return DRAW;
  }
  return UNKNOWN;
}

// The side to move's king has a square field of its own in the index, so a
// successor differs from idx only in that field, the side bit and, for a
// push, the rank field.
enum : unsigned { KPK_BK_SHIFT = 6, KPK_US_BIT = 1u << 12, KPK_RANK_STEP = 1u << 15 };

uint8_t kpk_classify(const uint8_t *db, unsigned idx) {
  const KpkSquares k = kpk_decode(idx);
  uint8_t r = INVALID;
  if (k.us == WHITE) {
    const unsigned base = (idx & ~63u) | KPK_US_BIT;
    for (Bitboard b = attacks_king(k.wk); b;) r |= db[base | (unsigned)pop_lsb(&b)];
    // A push is one rank up: one step less in the rank field.
    if (rank_of(k.p) < RANK_7) r |= db[(idx | KPK_US_BIT) - KPK_RANK_STEP];
    if (rank_of(k.p) == RANK_2 && k.p + 8 != k.wk && k.p + 8 != k.bk)
      r |= db[(idx | KPK_US_BIT) - 2 * KPK_RANK_STEP];
    return (r & WIN) ? WIN : (r & UNKNOWN) ? UNKNOWN : DRAW;
  }
  const unsigned base = idx & ~((63u << KPK_BK_SHIFT) | KPK_US_BIT);
  for (Bitboard b = attacks_king(k.bk); b;) r |= db[base | ((unsigned)pop_lsb(&b) << KPK_BK_SHIFT)];
  return (r & DRAW) ? DRAW : (r & UNKNOWN) ? UNKNOWN : WIN;
}

}  // namespace

int kpk_build(void) {
  uint8_t *db = (uint8_t *)malloc(KPK_INDEX_COUNT);
  if (!db) {
    fprintf(stderr, "Could not allocate the KPK bitbase work space\n");
    exit(1);
  }
  for (unsigned idx = 0; idx < KPK_INDEX_COUNT; idx++) db[idx] = kpk_initial(idx);

  // The undecided positions in index order: each pass visits them as a scan
  // of the whole table would, and keeps those still undecided. A position is
  // looked at again only once a successor has been decided since its last
  // look (stale); otherwise it would come out undecided as before.
  unsigned *todo = (unsigned *)malloc(KPK_INDEX_COUNT * sizeof(unsigned));
  uint8_t *stale = (uint8_t *)malloc(KPK_INDEX_COUNT);
  if (!todo || !stale) {
    fprintf(stderr, "Could not allocate the KPK bitbase work space\n");
    exit(1);
  }
  unsigned todo_count = 0;
  for (unsigned idx = 0; idx < KPK_INDEX_COUNT; idx++) {
    stale[idx] = 1;
    if (db[idx] == UNKNOWN) todo[todo_count++] = idx;
  }

  int passes = 0;
  bool changed = true;
  while (changed) {
    passes++;
    unsigned kept = 0;
    for (unsigned i = 0; i < todo_count; i++) {
      const unsigned idx = todo[i];
      if (!stale[idx]) {
        todo[kept++] = idx;
        continue;
      }
      stale[idx] = 0;
      const uint8_t v = kpk_classify(db, idx);
      if (v == UNKNOWN) {
        todo[kept++] = idx;
        continue;
      }
      db[idx] = v;
      // The positions with a move to idx: the other side's king one step
      // away, or (white to move) the pawn one or two ranks back.
      const KpkSquares k = kpk_decode(idx);
      if (k.us == BLACK) {
        const unsigned base = (idx & ~63u) & ~KPK_US_BIT;
        for (Bitboard b = attacks_king(k.wk); b;) stale[base | (unsigned)pop_lsb(&b)] = 1;
        if (rank_of(k.p) >= RANK_3) stale[(idx & ~KPK_US_BIT) + KPK_RANK_STEP] = 1;
        if (rank_of(k.p) == RANK_4) stale[(idx & ~KPK_US_BIT) + 2 * KPK_RANK_STEP] = 1;
      } else {
        const unsigned base = (idx & ~(63u << KPK_BK_SHIFT)) | KPK_US_BIT;
        for (Bitboard b = attacks_king(k.bk); b;)
          stale[base | ((unsigned)pop_lsb(&b) << KPK_BK_SHIFT)] = 1;
      }
    }
    changed = kept != todo_count;
    todo_count = kept;
  }
  free(stale);
  free(todo);

  for (unsigned w = 0; w < KPK_INDEX_COUNT / 32; w++) KPKBitbase[w] = 0;
  for (unsigned idx = 0; idx < KPK_INDEX_COUNT; idx++)
    if (db[idx] == WIN) KPKBitbase[idx >> 5] |= 1u << (idx & 31);
  free(db);
  return passes;
}

void kpk_init(void) { kpk_build(); }
