// Transposition table: probe with age-based replacement, store rule,
// occupancy sample, allocation.
#include "search/tt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/io.h"
#include "platform/platform.h"

TranspositionTable TT;

TtEntry *tt_probe(Key key, bool *found) {
  TtEntry *const tte = tt_first_entry(key)->entry;
  const uint16_t key16 = (uint16_t)(key >> 48);
  const uint8_t gen = TT.generation;

  for (int i = 0; i < TT_CLUSTER_SIZE; i++) {
    const uint16_t k = tte_key(&tte[i]);
    if (!k) {
      *found = false;
      return &tte[i];
    }
    if (k == key16) {
      const uint8_t gb = tt_load(tte[i].gen_bound);
      if ((gb & 0xFC) != gen) tt_store(tte[i].gen_bound, (uint8_t)(gen | (gb & 3)));
      *found = true;
      return &tte[i];
    }
  }

  // Victim: the lowest depth minus 8 per generation of age; ties keep the earlier.
  auto worth = [gen](const TtEntry *e) {
    return tte_depth(e) - 2 * ((259 + gen - tt_load(e->gen_bound)) & 0xFC);
  };
  TtEntry *replace = &tte[0];
  for (int i = 1; i < TT_CLUSTER_SIZE; i++)
    if (worth(replace) > worth(&tte[i])) replace = &tte[i];
  *found = false;
  return replace;
}

void tt_entry_save(TtEntry *e, Key key, Value v, int bound, Depth d, Move m, Value ev) {
  const uint16_t key16 = (uint16_t)(key >> 48);
  const uint16_t old_key = tte_key(e);

  // A search that found no move keeps the move stored for the same position.
  if (m || key16 != old_key) tt_store(e->entry_move, (uint16_t)m);

  // A shallower non-exact result for the same position keeps the deeper one.
  if (key16 != old_key || d > tte_depth(e) - 4 || bound == EXACT_BOUND) {
    tt_store(e->key_hi, key16);
    tt_store(e->entry_value, (int16_t)v);
    tt_store(e->entry_eval, (int16_t)ev);
    tt_store(e->gen_bound, (uint8_t)(TT.generation | bound));
    tt_store(e->entry_depth, (int8_t)d);
  }
}

int tt_hashfull(void) {
  if (!TT.table) return 0;
  // Tables hold at least 32768 clusters, so the sample always fits.
  int cnt = 0;
  for (int i = 0; i < 333; i++)
    for (int j = 0; j < TT_CLUSTER_SIZE; j++)
      cnt += (tt_load(TT.table[i].entry[j].gen_bound) & 0xFC) == TT.generation;
  return cnt;
}

// Maps a table of the largest power-of-two cluster count that fits size_mb
// MiB; the table in use is not touched.
static bool tt_map(size_t size_mb, bool large_pages, TranspositionTable *out, bool *got_large) {
  // Sizes beyond any machine are left to fail in the allocator, without overflow.
  const uint64_t mb = std::min<uint64_t>(size_mb, (uint64_t)1 << 40);
  const uint64_t wanted = mb * 1024 * 1024 / sizeof(TtCluster);
  uint64_t count = 1;
  while (count <= wanted / 2) count *= 2;
  const size_t bytes = (size_t)(count * sizeof(TtCluster));
  void *mem = pages_alloc(bytes, large_pages, got_large);
  if (!mem) return false;
  out->mem = mem;
  out->mem_size = bytes;
  out->table = (TtCluster *)mem;
  out->mask = count - 1;
  return true;
}

size_t tt_allocate(size_t size_mb, bool large_pages) {
  if (size_mb == 0) size_mb = 1;
  TranspositionTable fresh = TT;
  bool got_large = false;
  size_t tried_mb = size_mb;
  // The new table is tried before the old one goes, so a size the system
  // refuses leaves a working table behind.
  bool ok = tt_map(size_mb, large_pages, &fresh, &got_large);
  if (!ok && TT.mem) {
    const size_t old_mb = TT.mem_size >> 20;
    out_printf("info string Unable to allocate %zuMB for the transposition table; keeping %zuMB.\n",
               size_mb, old_mb ? old_mb : 1);
    out_flush();
    return old_mb;
  }
  // No table yet: the largest power-of-two size the system gives.
  while (!ok && tried_mb > 1) {
    tried_mb /= 2;
    ok = tt_map(tried_mb, large_pages, &fresh, &got_large);
  }
  if (!ok) {
    fprintf(stderr, "Failed to allocate %zuMB for transposition table.\n", size_mb);
    exit(1);
  }
  if (large_pages) {
    // A refused huge-page request has already fallen back to normal pages.
    out_printf(got_large
                   ? "info string Transposition table allocated using large pages.\n"
                   : "info string Unable to allocate large pages for the transposition table.\n");
  }
  // Tables hold at least 1 MB, so whole megabytes say what is in use.
  const size_t got_mb = fresh.mem_size >> 20;
  if (tried_mb != size_mb)
    out_printf("info string Unable to allocate %zuMB for the transposition table; using %zuMB.\n",
               size_mb, got_mb);
  else if (got_mb != size_mb)
    out_printf(
        "info string Hash: %zu MB used of the %zu MB requested (the table size is a power "
        "of two).\n",
        got_mb, size_mb);
  out_flush();
  tt_free();
  TT = fresh;  // a copy of TT with the new table: the generation is kept
  return got_mb;
}

void tt_free(void) {
  if (TT.mem) pages_free(TT.mem, TT.mem_size);
  TT.mem = nullptr;
  TT.table = nullptr;
  TT.mem_size = 0;
  TT.mask = 0;
}

void tt_clear_part(int part, int parts) {
  if (!TT.table || parts < 1 || part < 0 || part >= parts) return;
  const uint64_t count = TT.mask + 1;
  const uint64_t first = count * (uint64_t)part / (uint64_t)parts;
  const uint64_t end = count * (uint64_t)(part + 1) / (uint64_t)parts;
  memset((void *)(TT.table + first), 0, (size_t)(end - first) * sizeof(TtCluster));
}

void tt_clear(void) { tt_clear_part(0, 1); }
