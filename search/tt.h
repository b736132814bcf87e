// Transposition table: one lock-free hash table shared by all search threads.
//
// Threads read and write entries concurrently without locks; a reader may see
// a mix of two writes and validates what it gets (key check, pseudo-legality
// of the move, NONE_VALUE). Every field access during a search goes through
// the relaxed atomic accessors below, so the races are well defined and
// visible as intended to the thread sanitizer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/types.h"

struct TtEntry {
  uint16_t key_hi;      // bits 48-63 of the key; 0 = empty
  uint16_t entry_move;  // 16-bit move, 0 = none
  int16_t entry_value;  // stored form (value_to_tt) or NONE_VALUE
  int16_t entry_eval;   // static evaluation or NONE_VALUE
  uint8_t gen_bound;    // generation in bits 2-7, bound in bits 0-1
  int8_t entry_depth;
};
static_assert(sizeof(TtEntry) == 10, "entries are 10 bytes");

// Three entries per cluster; two clusters share one 64-byte cache line.
enum { TT_CLUSTER_SIZE = 3 };
struct TtCluster {
  TtEntry entry[TT_CLUSTER_SIZE];
  uint8_t padding[2];
};
static_assert(sizeof(TtCluster) == 32, "clusters are 32 bytes");

// Table sizes in MiB that the engine accepts, and the size it starts with.
enum { TT_MIN_MB = 1, TT_MAX_MB = 1048576, TT_DEFAULT_MB = 16 };

struct TranspositionTable {
  uint64_t mask;  // cluster count - 1
  TtCluster *table;
  void *mem;           // base of the system allocation, released by tt_free
  size_t mem_size;     // bytes of that allocation
  uint8_t generation;  // multiple of 4, wraps modulo 256
};
extern TranspositionTable TT;

// --- relaxed field access (shared entries) ----------------------------------

template <typename T>
static inline T tt_load(const T &field) {
  return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
template <typename T>
static inline void tt_store(T &field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

static inline uint16_t tte_key(const TtEntry *e) { return tt_load(e->key_hi); }
static inline Move tte_move(const TtEntry *e) { return tt_load(e->entry_move); }
static inline Value tte_value(const TtEntry *e) { return tt_load(e->entry_value); }
static inline Value tte_eval(const TtEntry *e) { return tt_load(e->entry_eval); }
static inline int tte_bound(const TtEntry *e) { return tt_load(e->gen_bound) & 3; }
static inline Depth tte_depth(const TtEntry *e) { return tt_load(e->entry_depth); }

// --- interface ----------------------------------------------------------------

// Finds the entry of key. *found is set exactly when the entry holds the key's
// upper 16 bits; otherwise the returned entry is the slot to overwrite.
TtEntry *tt_probe(Key key, bool *found);

// Stores into e (found or chosen by tt_probe for key). v is in stored form.
void tt_entry_save(TtEntry *e, Key key, Value v, int bound, Depth d, Move m, Value ev);

// Entries of the first 333 clusters written or hit in this generation (0-999).
int tt_hashfull(void);

// (Re)allocates the table for size_mb megabytes; the cluster count is the
// largest power of two that fits, and one "info string" line says so when
// that is less than asked. The table stays within the memory the system has
// available (memory_available, with the old table's, which goes first): a
// size beyond it, or one the system refuses, takes the largest power of two
// within half of that memory that the system gives instead, and one "info
// string" line says what it took. An old table at least as large as that
// stays instead (one line says so). Only when not even 1 MB can be had and
// there is no old table does it print the reason on stderr and exit with
// status 1. Returns the megabytes in use.
// Fresh pages are zero but not yet in memory: the caller clears the table
// (tt_clear_part on every thread) before a search can touch it.
size_t tt_allocate(size_t size_mb, bool large_pages);
// The same with `available` bytes in place of the system's figure (0: not known).
size_t tt_allocate_within(size_t size_mb, bool large_pages, uint64_t available);
void tt_free(void);
// Zeroes every entry; the generation is kept.
void tt_clear(void);
// Zeroes share `part` of `parts` equal shares, so that threads clear together.
void tt_clear_part(int part, int parts);

// A new search ages every entry by one generation.
static inline void tt_new_search(void) { TT.generation = (uint8_t)(TT.generation + 4); }

static inline TtCluster *tt_first_entry(Key key) { return TT.table + (key & TT.mask); }

static inline void tt_prefetch(Key key) {
  if (TT.table) __builtin_prefetch(tt_first_entry(key));
}

// Mate scores are stored relative to the node and read back relative to the root.
static inline Value value_to_tt(Value v, int ply) {
  return v >= MATE_IN_MAX_PLY ? v + ply : v <= -MATE_IN_MAX_PLY ? v - ply : v;
}
static inline Value value_from_tt(Value v, int ply) {
  return v == NONE_VALUE         ? NONE_VALUE
         : v >= MATE_IN_MAX_PLY  ? v - ply
         : v <= -MATE_IN_MAX_PLY ? v + ply
                                 : v;
}
