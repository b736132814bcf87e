// The compressed table format: header parsing of WDL and DTZ files and the
// decoding of one value from a block of prefix-coded symbols. Every offset
// taken from a file is checked against the file's length, so a truncated or
// garbled file is refused instead of read out of bounds.
#include <cstdlib>

#include "tablebases/tbcore.h"

static const uint8_t WDL_MAGIC[4] = {0x71, 0xE8, 0x23, 0x5D};
static const uint8_t DTZ_MAGIC[4] = {0xD7, 0x66, 0x0C, 0xA5};

enum { SYM_LITERAL = 4095, MAX_SYM_EXPANSION = 256 };

static bool reader_has(const TbReader *r, uint64_t n) { return r->off <= r->size && n <= r->size - r->off; }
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
      const uint8_t *w = d->sym_pat + 3 * s;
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

DecodeTable *setup_pairs(TbReader *r, uint64_t tb_size, uint64_t sizes[3], uint8_t *flags, int wdl) {
  if (!reader_has(r, 2)) return nullptr;
  const uint8_t *data = reader_ptr(r);
  *flags = data[0];
  if (data[0] & 0x80) {
    if (wdl && data[1] > 4) return nullptr;
    DecodeTable *d = (DecodeTable *)calloc(1, sizeof(DecodeTable));
    if (!d) return nullptr;
    d->idx_bits = 0;
    d->num_values = tb_size;
    d->const_value = wdl ? data[1] : 0;
    sizes[0] = sizes[1] = sizes[2] = 0;
    r->off += 2;
    return d;
  }

  if (!reader_has(r, 12)) return nullptr;
  int block_size = data[1];
  int idx_bits = data[2];
  int extra = data[3];
  uint64_t real_blocks = tb_le32(data + 4);
  int max_len = data[8];
  int min_len = data[9];
  if (idx_bits < 1 || idx_bits > 31 || block_size > 30 || min_len < 1 || max_len < min_len ||
      max_len > TB_MAX_CODE_LEN)
    return nullptr;
  int h = max_len - min_len + 1;
  if (!reader_has(r, 12 + 2 * (uint64_t)h)) return nullptr;
  uint32_t num_syms = tb_le16(data + 10 + 2 * h);
  uint64_t header_len = 12 + 2 * (uint64_t)h + 3 * (uint64_t)num_syms + (num_syms & 1);
  if (num_syms == 0 || !reader_has(r, header_len)) return nullptr;

  DecodeTable *d = (DecodeTable *)calloc(1, sizeof(DecodeTable) + num_syms);
  if (!d) return nullptr;
  d->sym_len = (uint8_t *)(d + 1);
  d->block_size = (uint8_t)block_size;
  d->idx_bits = (uint8_t)idx_bits;
  d->min_len = (uint8_t)min_len;
  d->max_len = (uint8_t)max_len;
  d->offset = data + 10;
  d->sym_pat = data + 12 + 2 * h;
  d->num_syms = num_syms;
  d->num_values = tb_size;
  d->num_indices = (tb_size + (1ULL << idx_bits) - 1) >> idx_bits;
  d->num_sizes = real_blocks + (uint64_t)extra;
  d->num_blocks = real_blocks;
  sizes[0] = 6 * d->num_indices;
  sizes[1] = 2 * d->num_sizes;
  sizes[2] = real_blocks << block_size;
  r->off += header_len;

  if (!calc_symlen(d)) {
    free(d);
    return nullptr;
  }
  // WDL values are 0 to 4; any other literal would index past the value tables.
  if (wdl)
    for (uint32_t s = 0; s < num_syms; s++)
      if (sym_right(d->sym_pat + 3 * s) == SYM_LITERAL && d->sym_pat[3 * s] > 4) {
        free(d);
        return nullptr;
      }

  // Canonical code: the smallest code of each length, left-aligned.
  d->base[h - 1] = 0;
  for (int i = h - 2; i >= 0; i--)
    d->base[i] = (d->base[i + 1] + tb_le16(d->offset + 2 * i) - tb_le16(d->offset + 2 * (i + 1))) / 2;
  for (int i = 0; i < h; i++) d->base[i] <<= 64 - (min_len + i);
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
  if (!d->idx_bits) return d->const_value;

  uint64_t main_idx = idx >> d->idx_bits;
  if (main_idx >= d->num_indices) return -1;
  const uint8_t *entry = d->index_table + 6 * main_idx;
  uint64_t block = tb_le32(entry);
  int64_t lit = (int64_t)(idx & ((1ULL << d->idx_bits) - 1)) - ((int64_t)1 << (d->idx_bits - 1)) +
                (int64_t)tb_le16(entry + 4);
  if (block >= d->num_sizes) return -1;
  if (lit < 0) {
    do {
      if (block == 0) return -1;
      block--;
      lit += (int64_t)tb_le16(d->size_table + 2 * block) + 1;
    } while (lit < 0);
  } else {
    while (lit > (int64_t)tb_le16(d->size_table + 2 * block)) {
      lit -= (int64_t)tb_le16(d->size_table + 2 * block) + 1;
      if (++block >= d->num_sizes) return -1;
    }
  }
  if (block >= d->num_blocks) return -1;

  const uint8_t *ptr = d->data + (block << d->block_size);
  uint64_t len = 1ULL << d->block_size;
  int min_len = d->min_len;
  const uint64_t *base = d->base;
  uint64_t code = block_be64(ptr, len, 0);
  uint64_t next = 8;
  int used = 0;
  uint32_t sym;
  for (;;) {
    int l = min_len;
    while (code < base[l - min_len]) l++;
    sym = tb_le16(d->offset + 2 * (l - min_len)) + (uint32_t)((code - base[l - min_len]) >> (64 - l));
    if (sym >= d->num_syms) return -1;
    if (lit < (int64_t)d->sym_len[sym] + 1) break;
    lit -= (int64_t)d->sym_len[sym] + 1;
    code <<= l;
    used += l;
    if (used >= 32) {
      used -= 32;
      code |= (uint64_t)block_be32(ptr, len, next) << used;
      next += 4;
    }
  }
  while (d->sym_len[sym]) {
    const uint8_t *w = d->sym_pat + 3 * sym;
    int left = sym_left(w);
    if (lit < (int64_t)d->sym_len[left] + 1) sym = (uint32_t)left;
    else {
      lit -= (int64_t)d->sym_len[left] + 1;
      sym = (uint32_t)sym_right(w);
    }
  }
  return d->sym_pat[3 * sym];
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

static bool check_piece_side(TbSide *s, int num, int enc_type, Key key, int order, uint64_t *tb_size) {
  if (!check_pieces(s->pieces, num, key)) return false;
  int lead = enc_type == 0 ? 3 : 2;
  // The leading group holds pieces that occur once each.
  for (int i = 0; i < lead; i++)
    for (int j = 0; j < num; j++)
      if (j != i && s->pieces[j] == s->pieces[i]) return false;
  set_norm_piece(num, enc_type, s->norm, s->pieces);
  if (!check_order(num, s->norm[0], order, 0x0f, s->norm)) return false;
  *tb_size = calc_factors_piece(s->factor, num, order, s->norm, enc_type);
  return true;
}

static bool check_pawn_side(TbSide *s, int num, const uint8_t *pawn_count, Key key, int order, int order2,
                            int file, uint64_t *tb_size) {
  if (!check_pieces(s->pieces, num, key)) return false;
  int lead = pawn_count[0], other = pawn_count[1];
  for (int i = 0; i < lead + other; i++) {
    int want = i < lead ? s->pieces[0] : s->pieces[0] ^ 8;
    if ((s->pieces[i] & 7) != PAWN || s->pieces[i] != want) return false;
  }
  set_norm_pawn(num, pawn_count, s->norm, s->pieces);
  if (!check_order(num, lead + other, order, order2, s->norm)) return false;
  *tb_size = calc_factors_pawn(s->factor, num, order, order2, s->norm, file);
  return true;
}

static uint8_t nibble(uint8_t b, int side) { return side ? (uint8_t)(b >> 4) : (uint8_t)(b & 0x0f); }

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
    tables[i]->data = reader_ptr(r);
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

static bool setup_wdl(TbEntry *e, TbReader *r) {
  int num = e->num_pieces;
  if (num > TBPIECES) return false;
  int split = r->base[4] & 1;
  int files = e->has_pawns && (r->base[4] & 2) ? 4 : 1;
  int sides = split ? 2 : 1;
  uint64_t tb_size[4][2] = {};
  r->off = 5;

  if (!e->has_pawns) {
    if (!reader_has(r, (uint64_t)num + 1)) return false;
    const uint8_t *data = reader_ptr(r);
    for (int s = 0; s < sides; s++) {
      for (int i = 0; i < num; i++) e->side[0][s].pieces[i] = nibble(data[i + 1], s);
      if (!check_piece_side(&e->side[0][s], num, e->enc_type, e->key, nibble(data[0], s), &tb_size[0][s]))
        return false;
    }
    r->off += num + 1;
  } else {
    int has2 = e->pawn_count[1] > 0;
    for (int f = 0; f < 4; f++) {
      if (!reader_has(r, (uint64_t)num + 1 + has2)) return false;
      const uint8_t *data = reader_ptr(r);
      if (f < files)
        for (int s = 0; s < sides; s++) {
          for (int i = 0; i < num; i++) e->side[f][s].pieces[i] = nibble(data[i + 1 + has2], s);
          int order2 = has2 ? nibble(data[1], s) : 0x0f;
          if (!check_pawn_side(&e->side[f][s], num, e->pawn_count, e->key, nibble(data[0], s), order2, f,
                               &tb_size[f][s]) ||
              e->side[f][s].pieces[0] != e->side[0][0].pieces[0])
            return false;
        }
      r->off += num + 1 + has2;
    }
  }
  reader_pad_even(r);

  DecodeTable *tables[8];
  uint64_t sizes[8][3];
  int n = 0;
  for (int f = 0; f < files; f++)
    for (int s = 0; s < sides; s++) {
      uint8_t flags;
      DecodeTable *d = setup_pairs(r, tb_size[f][s], sizes[n], &flags, 1);
      if (!d) return false;
      e->side[f][s].table = d;
      tables[n++] = d;
    }
  return place_sections(r, tables, sizes, n);
}

static bool setup_dtz(DtzEntry *e, TbReader *r) {
  int num = e->num_pieces;
  if (num > TBPIECES) return false;
  int files = e->has_pawns && (r->base[4] & 2) ? 4 : 1;
  uint64_t tb_size[4] = {};
  r->off = 5;

  if (!e->has_pawns) {
    if (!reader_has(r, (uint64_t)num + 1)) return false;
    const uint8_t *data = reader_ptr(r);
    for (int i = 0; i < num; i++) e->file[0].pieces[i] = data[i + 1] & 0x0f;
    if (!check_piece_side(&e->file[0], num, e->enc_type, e->key, data[0] & 0x0f, &tb_size[0])) return false;
    r->off += num + 1;
  } else {
    int has2 = e->pawn_count[1] > 0;
    for (int f = 0; f < 4; f++) {
      if (!reader_has(r, (uint64_t)num + 1 + has2)) return false;
      const uint8_t *data = reader_ptr(r);
      if (f < files) {
        for (int i = 0; i < num; i++) e->file[f].pieces[i] = data[i + 1 + has2] & 0x0f;
        int order2 = has2 ? data[1] & 0x0f : 0x0f;
        if (!check_pawn_side(&e->file[f], num, e->pawn_count, e->key, data[0] & 0x0f, order2, f, &tb_size[f]) ||
            e->file[f].pieces[0] != e->file[0].pieces[0])
          return false;
      }
      r->off += num + 1 + has2;
    }
  }
  reader_pad_even(r);

  DecodeTable *tables[4];
  uint64_t sizes[4][3];
  for (int f = 0; f < files; f++) {
    DecodeTable *d = setup_pairs(r, tb_size[f], sizes[f], &e->flags[f], 0);
    if (!d) return false;
    e->file[f].table = tables[f] = d;
  }

  e->maps = reader_ptr(r);
  uint64_t map_start = r->off;
  bool any_map = false;
  for (int f = 0; f < files; f++) {
    if (!(e->flags[f] & 2)) continue;
    any_map = true;
    for (int i = 0; i < 4; i++) {
      if (!reader_has(r, 1)) return false;
      uint8_t len = *reader_ptr(r);
      if (!reader_has(r, 1 + (uint64_t)len) || r->off + 1 - map_start > 0xffff) return false;
      e->map_idx[f][i] = (uint16_t)(r->off + 1 - map_start);
      e->map_len[f][i] = len;
      r->off += 1 + len;
    }
  }
  if (any_map || e->has_pawns) reader_pad_even(r);
  return place_sections(r, tables, sizes, files);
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
