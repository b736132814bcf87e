// Records and routines shared by the tablebase files: the registry entries,
// the decoding tables, the index encodings and the table loaders.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "board/position.h"
#include "platform/platform.h"

enum {
  TB_MAX_PIECES = 6,  // most pieces of a table, both kings included
  TBMAX_PIECE = 254,
  TBMAX_PAWN = 256,
  HSHMAX = 5,
  TB_HASH_BUCKETS = 1024,
  DTZ_CACHE_SLOTS = 64,
  // Longest code the 64-bit window of the decoder can hold after a refill.
  TB_MAX_CODE_LEN = 32,
};

// --- little/big-endian loads (no alignment assumed) --------------------------

static inline uint32_t tb_le16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static inline uint32_t tb_le32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;  // x86-64 only: the host is little-endian
}
static inline uint64_t tb_be64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
static inline uint32_t tb_be32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// --- decoding tables ------------------------------------------------------------

// One compressed table inside a mapped file (one heap block with its symbol
// lengths behind it).
struct DecodeTable {
  const uint8_t *index_table;
  const uint8_t *size_table;
  const uint8_t *blocks;
  const uint8_t *first_sym;  // first-symbol offsets, 16 bits each, from min_len on
  const uint8_t *symbols;    // symbol entries, 3 bytes each
  uint8_t *sym_len;          // expansion length minus 1, per symbol
  uint64_t num_values;       // positions the table holds
  uint64_t num_indices;      // bounds of the three sections, checked while decoding
  uint64_t num_sizes;
  uint64_t num_blocks;
  uint32_t num_syms;
  uint8_t block_bits;  // log2 of the block length in bytes
  uint8_t index_bits;  // log2 of the positions per index entry; 0 = constant table
  uint8_t min_len, max_len;
  uint8_t const_value;
  uint64_t base[TB_MAX_CODE_LEN + 1];  // indexed by code length - min_len
};

// Bounds of a mapped file while its header is read.
struct TbReader {
  const uint8_t *base;
  uint64_t size;
  uint64_t off;
};

// Reads one decoding-table header at r->off and advances past it. sizes gets
// the byte lengths of the index table, the size table and the blocks. Returns
// nullptr when the header does not fit the file or is inconsistent.
DecodeTable *setup_pairs(TbReader *r, uint64_t num_positions, uint64_t sizes[3], uint8_t *flags,
                         int wdl);
// The stored value of position index idx, or -1 when the data is inconsistent.
int decompress_pairs(const DecodeTable *d, uint64_t idx);

// --- registry entries -------------------------------------------------------------

// Index parameters of one stored table (one side, one leading-pawn file).
struct TbStoredTable {
  DecodeTable *table;  // none when the file does not store it
  uint32_t factor[TB_MAX_PIECES];
  uint8_t pieces[TB_MAX_PIECES];
  uint8_t norm[TB_MAX_PIECES];
};

// The material of a table as registration derives it from the name; a DTZ
// entry takes it over from the WDL entry of the same material.
struct TbMaterial {
  Key key;  // first side white
  uint8_t num_pieces;
  uint8_t symmetric;
  uint8_t has_pawns;
  uint8_t enc_type;
  uint8_t pawn_count[2];  // leading pawns, then the other side's
};

struct TbEntry {
  MappedFile map;
  std::atomic<uint8_t> loaded;
  TbMaterial material;
  TbStoredTable side[4][2];  // [leading-pawn file][side to move]; pawnless tables use file 0
};

struct DtzEntry {
  MappedFile map;
  TbMaterial material;
  TbStoredTable file[4];  // pawnless tables use file 0
  uint8_t flags[4];
  uint16_t map_offset[4][4];  // first value byte of each value map, from maps on
  uint8_t map_len[4][4];
  const uint8_t *maps;
};

struct TbHashSlot {
  std::atomic<Key> key;  // 0 once a failed load disabled the slot
  TbEntry *entry;
};

struct DtzCacheSlot {
  Key key, swapped_key;  // the table's key as named, and with colours swapped
  DtzEntry *entry;
};

extern TbEntry TB_piece[TBMAX_PIECE];
extern TbEntry TB_pawn[TBMAX_PAWN];
extern int TBnum_piece, TBnum_pawn;
extern TbHashSlot TB_hash[TB_HASH_BUCKETS][HSHMAX];
extern DtzCacheSlot DTZ_table[DTZ_CACHE_SLOTS];

static inline TbHashSlot *tb_hash_find(Key key) {
  TbHashSlot *bucket = TB_hash[key >> 54];
  for (int i = 0; i < HSHMAX; i++)
    if (bucket[i].entry && bucket[i].key.load(std::memory_order_relaxed) == key) return &bucket[i];
  return nullptr;
}

// Table name of the position's material, stronger side as the first side
// unless mirror selects black's pieces first.
void prt_str(const Pos *pos, char *str, int mirror);
Key calc_key(const Pos *pos, int mirror);
// Directories in the registry's search list (each listed one counted once).
int tb_directory_count(void);

// Maps the WDL file of e on its first use; false when it is missing or
// unusable (the slot is then disabled).
bool load_wdl_table(const Pos *pos, TbEntry *e, TbHashSlot *slot);
// The DTZ entry of the position's material through the cache, or none.
DtzEntry *dtz_cache_lookup(const Pos *pos);
// Drops the DTZ entry in cache slot 0 after its data proved inconsistent.
void dtz_cache_drop_front(void);
// Reports an inconsistency found while decoding and disables the table.
void tb_disable_corrupt(TbEntry *e);

// Header parsing of a mapped file into the entry; false when the file is
// truncated or inconsistent.
bool tb_setup_wdl(TbEntry *e, const MappedFile *mf);
bool tb_setup_dtz(DtzEntry *e, const MappedFile *mf);
void tb_free_tables_wdl(TbEntry *e);
void tb_free_tables_dtz(DtzEntry *e);

// --- indexing -----------------------------------------------------------------------

void init_indices(void);
void set_norm_piece(int num, int enc_type, uint8_t *norm, const uint8_t *pieces);
void set_norm_pawn(int num, const uint8_t *pawn_count, uint8_t *norm, const uint8_t *pieces);
uint64_t calc_factors_piece(uint32_t *factor, int num, int order, const uint8_t *norm,
                            int enc_type);
uint64_t calc_factors_pawn(uint32_t *factor, int num, int order, int order2, const uint8_t *norm,
                           int file);
// Index of the squares p (in the table's piece order; reordered in place), or
// TB_BAD_INDEX for a placement no table holds (kings in contact).
uint64_t encode_piece(int num, int enc_type, const uint8_t *norm, int *p, const uint32_t *factor);
uint64_t encode_pawn(int num, const uint8_t *pawn_count, const uint8_t *norm, int *p,
                     const uint32_t *factor);
// Moves the leading pawn to p[0] and returns the file table (0 to 3) to use.
int pawn_file(int leading, int *p);
// Entry of the king-pair table (first king's triangle number, second king's
// square); -1 where no pair is numbered.
int tb_kk_index(int t, int s);

enum : uint64_t { TB_BAD_INDEX = ~(uint64_t)0 };

// DTZ as the search below the root sees it: a mated side gets -1, so that
// the move before it reads as a win in one ply.
int probe_dtz(Pos *pos, int *success);

// In check without a legal move (generating behind the parent's list).
bool is_mated(Pos *pos);

// DTZ of a zeroing move by its WDL value + 2: -1, -101, 0, 101, 1.
extern const int wdl_to_dtz[5];
