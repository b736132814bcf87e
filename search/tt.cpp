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

// Megabytes of the table for size_mb: the largest power of two not above it.
static uint64_t power_of_two_mb(uint64_t size_mb) {
  uint64_t mb = 1;
  while (mb <= size_mb / 2) mb *= 2;
  return mb;
}

// Maps a table of size_mb MiB, a power of two; the table in use is not touched.
static bool tt_map(uint64_t size_mb, bool large_pages, TranspositionTable *out, bool *got_large) {
  const uint64_t count = size_mb * 1024 * 1024 / sizeof(TtCluster);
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
  return tt_allocate_within(size_mb, large_pages, memory_available());
}

size_t tt_allocate_within(size_t size_mb, bool large_pages, uint64_t available) {
  if (size_mb == 0) size_mb = 1;
  // Sizes beyond any machine stay beyond it, without overflow.
  const uint64_t wanted_mb = power_of_two_mb(std::min<uint64_t>(size_mb, (uint64_t)1 << 40));
  // The old table is released before the new one's pages are touched.
  const uint64_t budget_mb = available ? (available + TT.mem_size) >> 20 : 0;
  const size_t old_mb = TT.mem ? std::max<size_t>(TT.mem_size >> 20, 1) : 0;
  TranspositionTable fresh = TT;
  bool got_large = false;
  // The new table is mapped before the old one goes, so a size that cannot
  // be had leaves a working table behind.
  const bool fits = !budget_mb || wanted_mb <= budget_mb;
  bool ok = fits && tt_map(wanted_mb, large_pages, &fresh, &got_large);
  uint64_t got_mb = wanted_mb;
  if (!ok) {
    // Half of what the machine has leaves room for everything else on it.
    uint64_t mb = power_of_two_mb(fits ? wanted_mb / 2 : std::max<uint64_t>(budget_mb / 2, 1));
    for (; mb > old_mb && !ok; mb /= 2) {
      ok = tt_map(mb, large_pages, &fresh, &got_large);
      got_mb = mb;
    }
    if (!ok && old_mb) {
      out_printf(
          "info string Unable to allocate %zuMB for the transposition table; keeping %zuMB.\n",
          size_mb, old_mb);
      out_flush();
      return old_mb;
    }
    if (!ok) {
      fprintf(stderr, "Failed to allocate %zuMB for transposition table.\n", size_mb);
      exit(1);
    }
  }
  if (large_pages) {
    // A refused huge-page request has already fallen back to normal pages.
    out_printf(got_large
                   ? "info string Transposition table allocated using large pages.\n"
                   : "info string Unable to allocate large pages for the transposition table.\n");
  }
  if (got_mb != wanted_mb && !fits)
    out_printf(
        "info string Unable to allocate %zuMB for the transposition table; using %zuMB (the "
        "machine has %zuMB available).\n",
        size_mb, (size_t)got_mb, (size_t)budget_mb);
  else if (got_mb != wanted_mb)
    out_printf("info string Unable to allocate %zuMB for the transposition table; using %zuMB.\n",
               size_mb, (size_t)got_mb);
  else if (got_mb != size_mb)
    out_printf(
        "info string Hash: %zu MB used of the %zu MB requested (the table size is a power "
        "of two).\n",
        (size_t)got_mb, size_mb);
  out_flush();
  tt_free();
  TT = fresh;  // a copy of TT with the new table: the generation is kept
  return (size_t)got_mb;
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
