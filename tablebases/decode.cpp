// The compressed table format: header parsing of WDL and DTZ files and the
// decoding of one value from a block of prefix-coded symbols. Every offset
// taken from a file is checked against the file's length, so a truncated or
// garbled file is refused instead of read out of bounds.
#include <cstdlib>

#include "tablebases/tbcore.h"

static const uint8_t WDL_MAGIC[4] = {0x71, 0xE8, 0x23, 0x5D};
static const uint8_t DTZ_MAGIC[4] = {0xD7, 0x66, 0x0C, 0xA5};

enum { SYM_LITERAL = 4095, MAX_SYM_EXPANSION = 256 };

static bool reader_has(const TbReader *r, uint64_t n) {
  return r->off <= r->size && n <= r->size - r->off;
}
static const uint8_t *reader_ptr(const TbReader *r) { return r->base + r->off; }
static void reader_pad_even(TbReader *r) { r->off += r->off & 1; }
static void reader_align64(TbReader *r) { r->off = (r->off + 63) & ~(uint64_t)63; }

static int sym_left(const uint8_t *w) { return w[0] | ((w[1] & 0x0f) << 8); }
static int sym_right(const uint8_t *w) { return (w[1] >> 4) | (w[2] << 4); }

// Expansion lengths of all symbols, children first. A symbol that refers to
// itself through its parts, or to a symbol that does not exist, makes the
// table unusable. Returns false then.
static bool calc_symlen(DecodeTable *d) {
  uint32_t n = d->num_syms;
  uint8_t *state = (uint8_t *)calloc(n, 1);  // 0 new, 1 on the stack, 2 done
  uint16_t *stack = (uint16_t *)malloc(sizeof(uint16_t) * (n ? n : 1));
  if (!state || !stack) {
    free(state);
    free(stack);
    return false;
  }
  bool ok = true;
  for (uint32_t s0 = 0; s0 < n && ok; s0++) {
    if (state[s0]) continue;
    uint32_t sp = 0;
    stack[sp++] = (uint16_t)s0;
    state[s0] = 1;
    while (sp && ok) {
      int s = stack[sp - 1];
      const uint8_t *w = d->symbols + 3 * s;
      int right = sym_right(w);
      if (right == SYM_LITERAL) {
        d->sym_len[s] = 0;
        state[s] = 2;
        sp--;
        continue;
      }
      int left = sym_left(w);
      if ((uint32_t)left >= n || (uint32_t)right >= n) {
        ok = false;
        break;
      }
      if (state[left] != 2 || state[right] != 2) {
        int next = state[left] != 2 ? left : right;
        if (state[next] == 1) {
          ok = false;
          break;
        }
        state[next] = 1;
        stack[sp++] = (uint16_t)next;
        continue;
      }
      int len = d->sym_len[left] + d->sym_len[right] + 2;
      if (len > MAX_SYM_EXPANSION) {
        ok = false;
        break;
      }
      d->sym_len[s] = (uint8_t)(len - 1);
      state[s] = 2;
      sp--;
    }
  }
  free(state);
  free(stack);
  return ok;
}

DecodeTable *setup_pairs(TbReader *r, uint64_t num_positions, uint64_t sizes[3], uint8_t *flags,
                         int wdl) {
  if (!reader_has(r, 2)) return nullptr;
  const uint8_t *data = reader_ptr(r);
  *flags = data[0];
  if (data[0] & 0x80) {
    if (wdl && data[1] > 4) return nullptr;
    DecodeTable *d = (DecodeTable *)calloc(1, sizeof(DecodeTable));
    if (!d) return nullptr;
    d->index_bits = 0;
    d->num_values = num_positions;
    d->const_value = wdl ? data[1] : 0;
    sizes[0] = sizes[1] = sizes[2] = 0;
    r->off += 2;
    return d;
  }

  if (!reader_has(r, 12)) return nullptr;
  int block_bits = data[1];
  int index_bits = data[2];
  int extra_sizes = data[3];
  uint64_t stored_blocks = tb_le32(data + 4);
  int max_len = data[8];
  int min_len = data[9];
  if (index_bits < 1 || index_bits > 31 || block_bits > 30 || min_len < 1 || max_len < min_len ||
      max_len > TB_MAX_CODE_LEN)
    return nullptr;
  int num_lens = max_len - min_len + 1;
  if (!reader_has(r, 12 + 2 * (uint64_t)num_lens)) return nullptr;
  uint32_t num_syms = tb_le16(data + 10 + 2 * num_lens);
  uint64_t header_len = 12 + 2 * (uint64_t)num_lens + 3 * (uint64_t)num_syms + (num_syms & 1);
  if (num_syms == 0 || !reader_has(r, header_len)) return nullptr;

  DecodeTable *d = (DecodeTable *)calloc(1, sizeof(DecodeTable) + num_syms);
  if (!d) return nullptr;
  d->sym_len = (uint8_t *)(d + 1);
  d->block_bits = (uint8_t)block_bits;
  d->index_bits = (uint8_t)index_bits;
  d->min_len = (uint8_t)min_len;
  d->max_len = (uint8_t)max_len;
  d->first_sym = data + 10;
  d->symbols = data + 12 + 2 * num_lens;
  d->num_syms = num_syms;
  d->num_values = num_positions;
  d->num_indices = (num_positions + (1ULL << index_bits) - 1) >> index_bits;
  d->num_sizes = stored_blocks + (uint64_t)extra_sizes;
  d->num_blocks = stored_blocks;
  sizes[0] = 6 * d->num_indices;
  sizes[1] = 2 * d->num_sizes;
  sizes[2] = stored_blocks << block_bits;
  r->off += header_len;

  if (!calc_symlen(d)) {
    free(d);
    return nullptr;
  }
  // WDL values are 0 to 4; any other literal would index past the value tables.
  if (wdl)
    for (uint32_t s = 0; s < num_syms; s++)
      if (sym_right(d->symbols + 3 * s) == SYM_LITERAL && d->symbols[3 * s] > 4) {
        free(d);
        return nullptr;
      }

  // Canonical code: the smallest code of each length, left-aligned.
  d->base[num_lens - 1] = 0;
  for (int i = num_lens - 2; i >= 0; i--)
    d->base[i] =
        (d->base[i + 1] + tb_le16(d->first_sym + 2 * i) - tb_le16(d->first_sym + 2 * (i + 1))) / 2;
  for (int i = 0; i < num_lens; i++) d->base[i] <<= 64 - (min_len + i);
  return d;
}

// Big-endian bytes at off inside a block of len bytes; bytes past its end
// read as zero (the decoder looks ahead of the last symbol it needs).
static uint64_t block_be64(const uint8_t *p, uint64_t len, uint64_t off) {
  if (off + 8 <= len) return tb_be64(p + off);
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | (off + i < len ? p[off + i] : 0);
  return v;
}
static uint32_t block_be32(const uint8_t *p, uint64_t len, uint64_t off) {
  if (off + 4 <= len) return tb_be32(p + off);
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | (off + i < len ? p[off + i] : 0);
  return v;
}

int decompress_pairs(const DecodeTable *d, uint64_t idx) {
  if (!d->index_bits) return d->const_value;

  uint64_t index_entry = idx >> d->index_bits;
  if (index_entry >= d->num_indices) return -1;
  const uint8_t *entry = d->index_table + 6 * index_entry;
  uint64_t block = tb_le32(entry);
  // The entry gives the block and the place in it of the middle of its range.
  int64_t value_in_block = (int64_t)(idx & ((1ULL << d->index_bits) - 1)) -
                           ((int64_t)1 << (d->index_bits - 1)) + (int64_t)tb_le16(entry + 4);
  if (block >= d->num_sizes) return -1;
  if (value_in_block < 0) {
    do {
      if (block == 0) return -1;
      block--;
      value_in_block += (int64_t)tb_le16(d->size_table + 2 * block) + 1;
    } while (value_in_block < 0);
  } else {
    while (value_in_block > (int64_t)tb_le16(d->size_table + 2 * block)) {
      value_in_block -= (int64_t)tb_le16(d->size_table + 2 * block) + 1;
      if (++block >= d->num_sizes) return -1;
    }
  }
  if (block >= d->num_blocks) return -1;

  const uint8_t *block_data = d->blocks + (block << d->block_bits);
  uint64_t len = 1ULL << d->block_bits;
  int min_len = d->min_len;
  const uint64_t *base = d->base;
  uint64_t code = block_be64(block_data, len, 0);
  uint64_t next = 8;
  int used = 0;
  uint32_t sym;
  for (;;) {
    int l = min_len;
    while (code < base[l - min_len]) l++;
    sym = tb_le16(d->first_sym + 2 * (l - min_len)) +
          (uint32_t)((code - base[l - min_len]) >> (64 - l));
    if (sym >= d->num_syms) return -1;
    if (value_in_block < (int64_t)d->sym_len[sym] + 1) break;
    value_in_block -= (int64_t)d->sym_len[sym] + 1;
    code <<= l;
    used += l;
    if (used >= 32) {
      used -= 32;
      code |= (uint64_t)block_be32(block_data, len, next) << used;
      next += 4;
    }
  }
  while (d->sym_len[sym]) {
    const uint8_t *w = d->symbols + 3 * sym;
    int left = sym_left(w);
    if (value_in_block < (int64_t)d->sym_len[left] + 1)
      sym = (uint32_t)left;
    else {
      value_in_block -= (int64_t)d->sym_len[left] + 1;
      sym = (uint32_t)sym_right(w);
    }
  }
  return d->symbols[3 * sym];
}

// --- loaders --------------------------------------------------------------------

// Piece counts by code from a material key (kings: one each).
static void key_counts(Key key, int counts[16]) {
  for (int c = 0; c < 16; c++) counts[c] = 0;
  for (int i = 0; i < 5; i++) {
    counts[PAWN + i] = (int)((key >> (8 + 4 * i)) & 15);
    counts[B_PAWN + i] = (int)((key >> (28 + 4 * i)) & 15);
  }
  counts[W_KING] = counts[B_KING] = 1;
}

// The piece order of one stored table must list exactly the table's pieces,
// with like pieces next to each other.
static bool check_pieces(const uint8_t *pieces, int num, Key key) {
  int counts[16];
  key_counts(key, counts);
  for (int i = 0; i < num; i++) {
    int c = pieces[i];
    if (c < 1 || c > 14 || !counts[c]) return false;
    counts[c]--;
    for (int j = 0; j < i - 1; j++)
      if (pieces[j] == c && pieces[i - 1] != c) return false;
  }
  for (int c = 0; c < 16; c++)
    if (counts[c]) return false;
  return true;
}

// Whether the factor order set every factor the encoding multiplies by.
static bool check_order(int num, int first, int order, int order2, const uint8_t *norm) {
  int groups = 1 + (order2 < 0x0f);
  for (int i = first; i < num; i += norm[i]) groups++;
  if (order >= groups) return false;
  if (order2 < 0x0f && (order2 >= groups || order2 == order)) return false;
  return true;
}

// Group sizes, factors and number of positions of one stored table from its
// piece order and factor order; false when they do not fit the material.
static bool index_stored_table(TbStoredTable *t, const TbMaterial *m, int order, int order2,
                               int file, uint64_t *num_positions) {
  const int num = m->num_pieces;
  if (!check_pieces(t->pieces, num, m->key)) return false;
  if (!m->has_pawns) {
    int lead = m->enc_type == 0 ? 3 : 2;
    // The leading group holds pieces that occur once each.
    for (int i = 0; i < lead; i++)
      for (int j = 0; j < num; j++)
        if (j != i && t->pieces[j] == t->pieces[i]) return false;
    set_norm_piece(num, m->enc_type, t->norm, t->pieces);
    if (!check_order(num, t->norm[0], order, 0x0f, t->norm)) return false;
    *num_positions = calc_factors_piece(t->factor, num, order, t->norm, m->enc_type);
    return true;
  }
  int lead = m->pawn_count[0], other = m->pawn_count[1];
  for (int i = 0; i < lead + other; i++) {
    int want = i < lead ? t->pieces[0] : t->pieces[0] ^ 8;
    if ((t->pieces[i] & 7) != PAWN || t->pieces[i] != want) return false;
  }
  set_norm_pawn(num, m->pawn_count, t->norm, t->pieces);
  if (!check_order(num, lead + other, order, order2, t->norm)) return false;
  *num_positions = calc_factors_pawn(t->factor, num, order, order2, t->norm, file);
  return true;
}

static uint8_t nibble(uint8_t b, int side) {
  return side ? (uint8_t)(b >> 4) : (uint8_t)(b & 0x0f);
}

// Places the index table, size table and blocks of each table in turn.
static bool place_sections(TbReader *r, DecodeTable **tables, uint64_t (*sizes)[3], int n) {
  for (int i = 0; i < n; i++) {
    if (!reader_has(r, sizes[i][0])) return false;
    tables[i]->index_table = reader_ptr(r);
    r->off += sizes[i][0];
  }
  for (int i = 0; i < n; i++) {
    if (!reader_has(r, sizes[i][1])) return false;
    tables[i]->size_table = reader_ptr(r);
    r->off += sizes[i][1];
  }
  for (int i = 0; i < n; i++) {
    reader_align64(r);
    if (!reader_has(r, sizes[i][2])) return false;
    tables[i]->blocks = reader_ptr(r);
    r->off += sizes[i][2];
  }
  return true;
}

void tb_free_tables_wdl(TbEntry *e) {
  for (int f = 0; f < 4; f++)
    for (int s = 0; s < 2; s++) {
      free(e->side[f][s].table);
      e->side[f][s].table = nullptr;
    }
}

void tb_free_tables_dtz(DtzEntry *e) {
  for (int f = 0; f < 4; f++) {
    free(e->file[f].table);
    e->file[f].table = nullptr;
  }
}

// Where a file's header puts its stored tables: `files` leading-pawn files
// (1 without pawns) of `sides` sides to move each, in table order.
struct TbLayout {
  TbStoredTable *stored[8];
  int files;
  int sides;
};

// The header shared by WDL and DTZ files, from the file flags up to the end
// of the decoding-table headers: the piece section (one record without
// pawns, four with them; side 0 in the low nibbles, side 1 in the high ones)
// and one decoding-table header per stored table, in table order. Fills
// decoders, their section sizes and flags bytes in that order; returns how
// many tables there are, or -1 when the header is unusable.
static int read_header(TbReader *r, const TbMaterial *m, const TbLayout &lay, int wdl,
                       DecodeTable **decoders, uint64_t (*sizes)[3], uint8_t *flags) {
  const int num = m->num_pieces;
  if (num > TB_MAX_PIECES) return -1;
  const int second_pawns = m->has_pawns && m->pawn_count[1] > 0;
  const uint64_t record_len = (uint64_t)num + 1 + second_pawns;
  uint64_t num_positions[8] = {};
  r->off = 5;
  for (int f = 0; f < (m->has_pawns ? 4 : 1); f++) {
    if (!reader_has(r, record_len)) return -1;
    const uint8_t *data = reader_ptr(r);
    if (f < lay.files)
      for (int s = 0; s < lay.sides; s++) {
        const int i = f * lay.sides + s;
        TbStoredTable *t = lay.stored[i];
        for (int j = 0; j < num; j++) t->pieces[j] = nibble(data[j + 1 + second_pawns], s);
        const int order2 = second_pawns ? nibble(data[1], s) : 0x0f;
        if (!index_stored_table(t, m, nibble(data[0], s), order2, f, &num_positions[i])) return -1;
        // Every file leads with the same pawns.
        if (m->has_pawns && t->pieces[0] != lay.stored[0]->pieces[0]) return -1;
      }
    r->off += record_len;
  }
  reader_pad_even(r);

  int n = 0;
  for (int f = 0; f < lay.files; f++)
    for (int s = 0; s < lay.sides; s++) {
      const int i = f * lay.sides + s;
      DecodeTable *d = setup_pairs(r, num_positions[i], sizes[n], &flags[n], wdl);
      if (!d) return -1;
      lay.stored[i]->table = decoders[n++] = d;
    }
  return n;
}

static int stored_files(const TbMaterial *m, const TbReader *r) {
  return m->has_pawns && (r->base[4] & 2) ? 4 : 1;
}

static bool setup_wdl(TbEntry *e, TbReader *r) {
  TbLayout lay = {{}, stored_files(&e->material, r), r->base[4] & 1 ? 2 : 1};
  for (int f = 0; f < lay.files; f++)
    for (int s = 0; s < lay.sides; s++) lay.stored[f * lay.sides + s] = &e->side[f][s];
  DecodeTable *decoders[8];
  uint64_t sizes[8][3];
  uint8_t flags[8];
  int n = read_header(r, &e->material, lay, 1, decoders, sizes, flags);
  return n > 0 && place_sections(r, decoders, sizes, n);
}

static bool setup_dtz(DtzEntry *e, TbReader *r) {
  TbLayout lay = {{}, stored_files(&e->material, r), 1};
  for (int f = 0; f < lay.files; f++) lay.stored[f] = &e->file[f];
  DecodeTable *decoders[4];
  uint64_t sizes[4][3];
  int n = read_header(r, &e->material, lay, 0, decoders, sizes, e->flags);
  if (n <= 0) return false;

  e->maps = reader_ptr(r);
  uint64_t map_start = r->off;
  bool any_map = false;
  for (int f = 0; f < n; f++) {
    if (!(e->flags[f] & 2)) continue;
    any_map = true;
    for (int i = 0; i < 4; i++) {
      if (!reader_has(r, 1)) return false;
      uint8_t len = *reader_ptr(r);
      if (!reader_has(r, 1 + (uint64_t)len) || r->off + 1 - map_start > 0xffff) return false;
      e->map_offset[f][i] = (uint16_t)(r->off + 1 - map_start);
      e->map_len[f][i] = len;
      r->off += 1 + len;
    }
  }
  if (any_map || e->material.has_pawns) reader_pad_even(r);
  return place_sections(r, decoders, sizes, n);
}

bool tb_setup_wdl(TbEntry *e, const MappedFile *mf) {
  TbReader r = {mf->data, mf->size, 0};
  if (mf->size < 5 || memcmp(mf->data, WDL_MAGIC, 4)) return false;
  if (setup_wdl(e, &r)) return true;
  tb_free_tables_wdl(e);
  return false;
}

bool tb_setup_dtz(DtzEntry *e, const MappedFile *mf) {
  TbReader r = {mf->data, mf->size, 0};
  if (mf->size < 5 || memcmp(mf->data, DTZ_MAGIC, 4)) return false;
  if (setup_dtz(e, &r)) return true;
  tb_free_tables_dtz(e);
  return false;
}
