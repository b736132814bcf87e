// The neural evaluation: file reading, the first layer kept per ply, and the
// output layer, with a vector path where the processor has AVX2.
#include "eval/nnue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/evaluate.h"
#include "platform/io.h"
#include "platform/platform.h"

#if NNUE_AVX2_PATH
#include <immintrin.h>
#endif

// The network file built into the binary (eval/nnue_embed.cpp).
extern "C" const uint8_t oskel_nnue_begin[];
// The distance between the two symbols is the image size passed to nnue_parse.
extern "C" const uint8_t oskel_nnue_end[];

// The network in use and the one a load reads into; they swap on success.
static NnueNet net_slots[2];
// Always points at a fully parsed slot once nnue_init has run, because loads write only to the
// other one.
const NnueNet *nnue_net = &net_slots[0];
// Starts at 1 so that a zero-filled accumulator cannot pass for a current one.
uint32_t nnue_epoch = 1;
bool eval_use_network = false;

uint32_t nnue_arch_hash(void) {
  // The 2 names the activation (clipped and squared); king buckets add
  // their count and the mirroring (1), so files without them keep their hash.
  const uint32_t sizes[] = {NNUE_INPUTS, NNUE_HIDDEN, NNUE_BUCKETS, NNUE_QA, NNUE_QB,
                            NNUE_SCALE,  2,           NNUE_KINGS,   1};
  const int n = NNUE_KINGS > 1 ? 9 : 7;
  uint32_t h = 2166136261u;  // FNV-1a over the little-endian bytes
  for (int k = 0; k < n; k++)
    for (int i = 0; i < 4; i++) h = (h ^ ((sizes[k] >> (8 * i)) & 0xFF)) * 16777619u;
  return h;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment matters. The
// variable-length description can leave later fields at odd addresses.
static uint32_t read_u32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
// Going through uint16_t restores the sign: bytes FE FF become 0xFFFE, which is -2.
static void read_i16s(const uint8_t *p, int16_t *out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = (int16_t)(uint16_t)(p[2 * i] | p[2 * i + 1] << 8);
}

enum { HEADER_BYTES = 16 };
// Two bytes for each 16-bit value and four for each bias: 803872 bytes at the default width of
// 512.
static const size_t WeightBytes =
    (size_t)2 * (NNUE_HIDDEN + (size_t)NNUE_INPUTS * NNUE_HIDDEN + NNUE_BUCKETS * 2 * NNUE_HIDDEN) +
    4 * NNUE_BUCKETS;
// Largest activation after squaring: the output sums stay in int32 when
// every bucket's weights and bias keep within this bound.
enum { ACT_MAX = NNUE_QA * NNUE_QA >> 8 };

// data holds the first size bytes of a file of file_bytes (more when the
// read stopped at its cap): the sizes it reports are the file's.
static const char *parse(const uint8_t *data, size_t size, uint64_t file_bytes, NnueNet *out) {
  static char why[160];
  if (size < HEADER_BYTES) {
    snprintf(why, sizeof(why), "truncated: %zu bytes, shorter than the header", size);
    return why;
  }
  if (memcmp(data, "OSKN", 4)) return "not an Oskel network file";
  const uint32_t version = read_u32(data + 4);
  if (version != NNUE_VERSION) {
    snprintf(why, sizeof(why), "format version %u, this engine reads version %u", version,
             (unsigned)NNUE_VERSION);
    return why;
  }
  if (read_u32(data + 8) != nnue_arch_hash()) {
    snprintf(why, sizeof(why),
             "other layer sizes (hash %08x, this engine has %08x: %d->%dx2->1 in %d buckets)",
             read_u32(data + 8), nnue_arch_hash(), NNUE_INPUTS, NNUE_HIDDEN, NNUE_BUCKETS);
    return why;
  }
  const uint32_t desc_len = read_u32(data + 12);
  if (desc_len > NNUE_MAX_DESCRIPTION) return "description longer than 1024 bytes";
  const size_t expected = HEADER_BYTES + desc_len + WeightBytes;
  if (size < expected) {
    snprintf(why, sizeof(why), "truncated: %zu bytes where the layers need %zu", size, expected);
    return why;
  }
  if (file_bytes > expected) {
    snprintf(why, sizeof(why), "trailing data: %llu bytes after the %zu the layers need",
             (unsigned long long)(file_bytes - expected), expected);
    return why;
  }
  const uint8_t *p = data + HEADER_BYTES;
  memcpy(out->description, p, desc_len);
  out->description[desc_len] = 0;
  p += desc_len;
  read_i16s(p, out->ft_bias, NNUE_HIDDEN);
  p += 2 * NNUE_HIDDEN;
  read_i16s(p, out->ft_weight, (size_t)NNUE_INPUTS * NNUE_HIDDEN);
  p += 2 * (size_t)NNUE_INPUTS * NNUE_HIDDEN;
  read_i16s(p, &out->out_weight[0][0], (size_t)NNUE_BUCKETS * 2 * NNUE_HIDDEN);
  p += (size_t)NNUE_BUCKETS * 4 * NNUE_HIDDEN;
  for (int b = 0; b < NNUE_BUCKETS; b++) {
    out->out_bias[b] = (int32_t)read_u32(p + 4 * b);
    int64_t bound = out->out_bias[b] < 0 ? -(int64_t)out->out_bias[b] : out->out_bias[b];
    for (int i = 0; i < 2 * NNUE_HIDDEN; i++)
      bound += (int64_t)ACT_MAX * abs(out->out_weight[b][i]);
    if (bound > INT32_MAX) return "output weights too large: the sums would overflow";
  }
  return nullptr;
}

const char *nnue_parse(const uint8_t *data, size_t size, NnueNet *out) {
  return parse(data, size, size, out);
}

// Must run before any evaluation, since both slots start out zeroed.
void nnue_init(void) {
  const char *why =
      nnue_parse(oskel_nnue_begin, (size_t)(oskel_nnue_end - oskel_nnue_begin), &net_slots[0]);
  if (why) {
    // A build fault: the embedded file is checked like any other.
    fprintf(stderr, "The built-in network is unusable: %s.\n", why);
    exit(1);
  }
  nnue_net = &net_slots[0];
}

// Reads the file, up to one byte more than the largest network; nullptr
// (and why) when it cannot be read. *file_bytes is the file's whole size.
static uint8_t *read_file(const char *path, size_t *size, uint64_t *file_bytes, const char **why) {
  FileOpenResult opened;
  int64_t bytes = 0;
  FILE *f = file_open_read(path, &opened, &bytes);
  if (!f) {
    *why = opened == FILE_NOT_REGULAR ? "not a regular file" : "cannot open the file";
    return nullptr;
  }
  const size_t cap = (size_t)HEADER_BYTES + (size_t)NNUE_MAX_DESCRIPTION + WeightBytes + 1;
  uint8_t *buf = (uint8_t *)malloc(cap);
  if (!buf) {
    fclose(f);
    *why = "out of memory";
    return nullptr;
  }
  *size = fread(buf, 1, cap, f);
  // A read that ended early saw the whole file, whatever its size was when opened.
  *file_bytes = *size < cap ? *size : std::max<uint64_t>(*size, (uint64_t)bytes);
  if (ferror(f)) {
    *why = "read error";
    free(buf);
    buf = nullptr;
  }
  fclose(f);
  return buf;
}

bool nnue_load(const char *path, char *msg, size_t msg_size) {
  NnueNet *spare = nnue_net == &net_slots[0] ? &net_slots[1] : &net_slots[0];
  const bool embedded = !path[0] || !strcmp(path, "<embedded>") || !strcmp(path, "<empty>");
  const char *why = nullptr;
  if (embedded)
    why = nnue_parse(oskel_nnue_begin, (size_t)(oskel_nnue_end - oskel_nnue_begin), spare);
  else {
    size_t size = 0;
    uint64_t file_bytes = 0;
    uint8_t *data = read_file(path, &size, &file_bytes, &why);
    if (data) why = parse(data, size, file_bytes, spare);
    free(data);
  }
  // The name and the description go out inside one line.
  char name[1025], description[NNUE_MAX_DESCRIPTION + 1];
  printable(name, sizeof(name), embedded ? "<embedded>" : path);
  if (why) {
    snprintf(msg, msg_size, "Network file %s not loaded (%s); the evaluation in use is unchanged.",
             name, why);
    return false;
  }
  nnue_net = spare;
  nnue_epoch++;
  snprintf(msg, msg_size, "Network %s loaded: %s", name,
           printable(description, sizeof(description), spare->description));
  return true;
}

// Where a perspective's king stands picks its inputs: the first of the
// king's bucket and the square flip (7: mirrored files, 0: none), both
// from the square seen from that side.
struct KingSlot {
  int base, flip;
};

static inline KingSlot king_slot(Color perspective, Square king) {
#if OSKEL_NNUE_KINGS == 1
  (void)perspective, (void)king;
  return {0, 0};
#else
  const int k = perspective == WHITE ? king : king ^ 56;
  const int flip = (k & 7) >= 4 ? 7 : 0;
  const int file = (k ^ flip) & 7, rank = k >> 3;
  const int bucket = rank == 0 ? file >> 1 : rank == 1 ? 2 : 3;
  return {bucket * 768, flip};
#endif
}

static inline int feature(Color perspective, KingSlot ks, Piece pc, Square s) {
  const int side = color_of(pc) != perspective;
  const int sq = (perspective == WHITE ? s : s ^ 56) ^ ks.flip;
  return ks.base + (side * 6 + type_of_p(pc) - 1) * 64 + sq;
}

static inline const int16_t *ft_row(const NnueNet *net, int feature) {
  return &net->ft_weight[(size_t)feature * NNUE_HIDDEN];
}

// The first-layer loops are written once; a build for processors without
// AVX2 compiles them twice and takes the AVX2 copy (twice the lanes) where
// the processor has it. Integer sums that wrap alike give the same values.
#define NNUE_LOOPS inline __attribute__((always_inline))

static NNUE_LOOPS void refresh_body(const NnueNet *net, const Pos *pos, Color c,
                                    int16_t *__restrict v) {
  const KingSlot ks = king_slot(c, king_square(pos, c));
  memcpy(v, net->ft_bias, sizeof(net->ft_bias));
  for (Bitboard b = pieces(pos); b; b &= b - 1) {
    const Square s = lsb(b);
    const int16_t *w = ft_row(net, feature(c, ks, piece_on(pos, s), s));
    for (int i = 0; i < NNUE_HIDDEN; i++) v[i] = (int16_t)(v[i] + w[i]);
  }
}

void nnue_cache_clear(NnueRefreshCache *cache) {
  for (auto &side : cache->entry)
    for (NnueCacheEntry &e : side) e.epoch = 0;
}

// c's side from the cache entry of its king slot: the pieces that came or
// went since that entry was made, added or taken off two rows a pass (the
// sums wrap alike in any order, so this equals a refresh).
static NNUE_LOOPS void refresh_cached_body(const NnueNet *net, const Pos *pos, Color c,
                                           NnueCacheEntry *e, KingSlot ks, int16_t *__restrict v) {
  const int16_t *add[64], *sub[64];  // at most one a square
  int adds = 0, subs = 0;
  for (int col = 0; col < 2; col++)
    for (int pt = PAWN; pt <= KING; pt++) {
      const Bitboard now = pieces_cp(pos, (Color)col, (PieceType)pt);
      const Bitboard then = e->pieces[col][pt - 1];
      const Piece pc = make_piece((Color)col, (PieceType)pt);
      for (Bitboard b = now & ~then; b; b &= b - 1)
        add[adds++] = ft_row(net, feature(c, ks, pc, lsb(b)));
      for (Bitboard b = then & ~now; b; b &= b - 1)
        sub[subs++] = ft_row(net, feature(c, ks, pc, lsb(b)));
      e->pieces[col][pt - 1] = now;
    }
  int16_t *__restrict x = e->values;
  int k = 0;
  for (; k < adds && k < subs; k++)
    for (int i = 0; i < NNUE_HIDDEN; i++) x[i] = (int16_t)(x[i] + add[k][i] - sub[k][i]);
  for (int a = k; a < adds; a++)
    for (int i = 0; i < NNUE_HIDDEN; i++) x[i] = (int16_t)(x[i] + add[a][i]);
  for (int r = k; r < subs; r++)
    for (int i = 0; i < NNUE_HIDDEN; i++) x[i] = (int16_t)(x[i] - sub[r][i]);
  memcpy(v, x, sizeof(e->values));
}

// The pieces the move into st took off and put on the board.
struct PieceChanges {
  // Two slots each are enough: castling uses two of both, and a capture takes off two pieces and
  // puts on one.
  int adds, subs;
  Piece add_pc[2], sub_pc[2];
  Square add_sq[2], sub_sq[2];
};

// st is the state the move led to. A null move leaves the counts at zero, because the inputs do
// not include the side to move.
static PieceChanges piece_changes(const State *st) {
  PieceChanges ch;
  ch.adds = ch.subs = 0;
  const Move m = st->last_move;
  if (m == NULL_MOVE) return ch;
  const Piece pc = st->moved_piece;
  const Color us = color_of(pc);
  const Square from = from_sq(m), to = to_sq(m);
  auto add = [&](Piece p, Square s) { ch.add_pc[ch.adds] = p, ch.add_sq[ch.adds++] = s; };
  auto sub = [&](Piece p, Square s) { ch.sub_pc[ch.subs] = p, ch.sub_sq[ch.subs++] = s; };
  sub(pc, from);
  switch (type_of_m(m)) {
  // For White castling king side, the king goes from e1 to g1 and the rook from h1 to f1. The
  // early return keeps the capture step below out of it.
  case CASTLING: {
    // The king "takes" its own rook.
    const bool king_side = to > from;
    add(pc, relative_square(us, king_side ? SQ_G1 : SQ_C1));
    sub(make_piece(us, ROOK), to);
    add(make_piece(us, ROOK), relative_square(us, king_side ? SQ_F1 : SQ_D1));
    return ch;
  }
  case PROMOTION: add(make_piece(us, promotion_type(m)), to); break;
  case ENPASSANT:
    add(pc, to);
    // The captured pawn stands one step behind the target: e5 takes d6 removes the pawn on d5.
    // Returning here avoids removing a piece from the target square.
    sub(make_piece(us ^ 1, PAWN), to - pawn_push(us));
    return ch;
  default: add(pc, to);
  }
  // Reached by ordinary moves and promotions alike, so a capturing promotion gets its second
  // removal here.
  if (st->captured_piece) sub(st->captured_piece, to);
  return ch;
}

// Whether the move into st moved c's king to another bucket or file half
// (its inputs then all change: a refresh).
static inline bool moves_king_slot(const State *st, Color c) {
#if OSKEL_NNUE_KINGS == 1
  (void)st, (void)c;
  return false;
#else
  const Move m = st->last_move;
  if (m == NULL_MOVE || st->moved_piece != make_piece(c, KING)) return false;
  const Square from = from_sq(m);
  const Square to =
      type_of_m(m) != CASTLING ? to_sq(m) : relative_square(c, to_sq(m) > from ? SQ_G1 : SQ_C1);
  const KingSlot a = king_slot(c, from), b = king_slot(c, to);
  return a.base != b.base || a.flip != b.flip;
#endif
}

// c's side of acc = the parent's with the pieces of one move taken off and
// put on; ks is c's king slot, the same before and after the move.
static NNUE_LOOPS void update_body(const NnueNet *net, const int16_t *__restrict src,
                                   int16_t *__restrict v, const State *st, Color c, KingSlot ks) {
  const PieceChanges ch = piece_changes(st);
  const int16_t *add[2], *sub[2];
  const int adds = ch.adds, subs = ch.subs;
  for (int k = 0; k < adds; k++) add[k] = ft_row(net, feature(c, ks, ch.add_pc[k], ch.add_sq[k]));
  for (int k = 0; k < subs; k++) sub[k] = ft_row(net, feature(c, ks, ch.sub_pc[k], ch.sub_sq[k]));
  // The usual shapes in one pass each: a move, a capture, castling.
  if (adds == 1 && subs == 1)
    for (int i = 0; i < NNUE_HIDDEN; i++) v[i] = (int16_t)(src[i] + add[0][i] - sub[0][i]);
  else if (adds == 1 && subs == 2)
    for (int i = 0; i < NNUE_HIDDEN; i++)
      v[i] = (int16_t)(src[i] + add[0][i] - sub[0][i] - sub[1][i]);
  else if (adds == 2 && subs == 2)
    for (int i = 0; i < NNUE_HIDDEN; i++)
      v[i] = (int16_t)(src[i] + add[0][i] + add[1][i] - sub[0][i] - sub[1][i]);
  else {
    memcpy(v, src, NNUE_HIDDEN * sizeof(int16_t));
    for (int k = 0; k < adds; k++)
      for (int i = 0; i < NNUE_HIDDEN; i++) v[i] = (int16_t)(v[i] + add[k][i]);
    for (int k = 0; k < subs; k++)
      for (int i = 0; i < NNUE_HIDDEN; i++) v[i] = (int16_t)(v[i] - sub[k][i]);
  }
}

#if NNUE_AVX2_PATH && !defined(__AVX2__)
#define NNUE_LOOPS_AVX2 1
#else
#define NNUE_LOOPS_AVX2 0
#endif
#if NNUE_LOOPS_AVX2
__attribute__((target("avx2"))) static void refresh_avx2(const NnueNet *net, const Pos *pos,
                                                         Color c, int16_t *v) {
  refresh_body(net, pos, c, v);
}
__attribute__((target("avx2"))) static void refresh_cached_avx2(const NnueNet *net, const Pos *pos,
                                                                Color c, NnueCacheEntry *e,
                                                                KingSlot ks, int16_t *v) {
  refresh_cached_body(net, pos, c, e, ks, v);
}
__attribute__((target("avx2"))) static void update_avx2(const NnueNet *net, const int16_t *src,
                                                        int16_t *v, const State *st, Color c,
                                                        KingSlot ks) {
  update_body(net, src, v, st, c, ks);
}
#endif

static inline void refresh_side(const NnueNet *net, const Pos *pos, Color c, int16_t *v) {
#if NNUE_LOOPS_AVX2
  if (nnue_avx2_usable()) return refresh_avx2(net, pos, c, v);
#endif
  refresh_body(net, pos, c, v);
}

// A refresh of c's side through the thread's cache, where it has one.
static void refresh_cached(const NnueNet *net, const Pos *pos, Color c, NnueRefreshCache *cache,
                           int16_t *v) {
  if (!cache) return refresh_side(net, pos, c, v);
  const KingSlot ks = king_slot(c, king_square(pos, c));
  NnueCacheEntry *e = &cache->entry[c][ks.base / 768 * 2 + (ks.flip != 0)];
  if (e->epoch != nnue_epoch) {
    memcpy(e->values, net->ft_bias, sizeof(e->values));
    memset(e->pieces, 0, sizeof(e->pieces));
    e->epoch = nnue_epoch;
  }
#if NNUE_LOOPS_AVX2
  if (nnue_avx2_usable()) return refresh_cached_avx2(net, pos, c, e, ks, v);
#endif
  refresh_cached_body(net, pos, c, e, ks, v);
}

void nnue_refresh(const NnueNet *net, const Pos *pos, NnueAccumulator *acc) {
  for (int c = 0; c < 2; c++) refresh_side(net, pos, (Color)c, acc->values[c]);
}

static inline void update(const NnueNet *net, const int16_t *src, int16_t *v, const State *st,
                          Color c, KingSlot ks) {
#if NNUE_LOOPS_AVX2
  if (nnue_avx2_usable()) return update_avx2(net, src, v, st, c, ks);
#endif
  update_body(net, src, v, st, c, ks);
}

// Integer division toward zero, as the trainer's reference does it.
static inline Value scale_output(int32_t raw) {
  // Needs 64 bits because raw is multiplied by 102400, which leaves int32 once raw passes 20971. A
  // raw sum of 1000000 gives 1537, and -1000000 gives -1537.
  return (Value)((int64_t)raw * NNUE_SCALE * 256 / ((int64_t)NNUE_QA * NNUE_QA * NNUE_QB));
}

// The first half of the bucket's weights belongs to the side to move and the second to its
// opponent, so swapping the halves would score the wrong side.
Value nnue_output_portable(const NnueNet *net, const NnueAccumulator *acc, Color us, int bucket) {
  int32_t sum = 0;
  for (int half = 0; half < 2; half++) {
    const int16_t *v = acc->values[half ? us ^ 1 : us];
    const int16_t *w = &net->out_weight[bucket][half * NNUE_HIDDEN];
    for (int i = 0; i < NNUE_HIDDEN; i++) {
      // Clipping comes before squaring: 200 gives 40000 >> 8 = 156, 300 counts as 255 and gives
      // 254, and negatives give 0.
      const int x = v[i] < 0 ? 0 : v[i] > (int)NNUE_QA ? (int)NNUE_QA : v[i];
      sum += (x * x >> 8) * w[i];
    }
  }
  return scale_output(sum + net->out_bias[bucket]);
}

#if NNUE_AVX2_PATH
// Compiled for AVX2 whatever the build's target; chosen at run time.
__attribute__((target("avx2"))) Value nnue_output_avx2(const NnueNet *net,
                                                       const NnueAccumulator *acc, Color us,
                                                       int bucket) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(NNUE_QA);
  __m256i sum = _mm256_setzero_si256();
  for (int half = 0; half < 2; half++) {
    const int16_t *v = acc->values[half ? us ^ 1 : us];
    const int16_t *w = &net->out_weight[bucket][half * NNUE_HIDDEN];
    // Takes 16 values at a time, which is why the layer width must be a multiple of 16.
    for (int i = 0; i < NNUE_HIDDEN; i += 16) {
      // Loaded unaligned because NnueAccumulator promises no 32-byte alignment. The weights below
      // use the aligned load, which NnueNet's alignas and the width rule allow.
      __m256i x = _mm256_loadu_si256((const __m256i *)(v + i));
      x = _mm256_min_epi16(_mm256_max_epi16(x, zero), top);
      // x * x fits 16 bits unsigned; the logical shift reads it so.
      x = _mm256_srli_epi16(_mm256_mullo_epi16(x, x), 8);
      // After the shift x is at most 254, so the signed multiply reads it correctly. Neighbouring
      // products are added into 32-bit lanes.
      sum =
          _mm256_add_epi32(sum, _mm256_madd_epi16(x, _mm256_load_si256((const __m256i *)(w + i))));
    }
  }
  // Folds eight lanes to four, then swaps halves and neighbours to reach one total.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return scale_output(_mm_cvtsi128_si32(s) + net->out_bias[bucket]);
}
#endif

// The processor is asked once, on the first call, and the answer is kept because this runs for
// each evaluation.
bool nnue_avx2_usable(void) {
#if NNUE_AVX2_PATH
  static const bool usable = __builtin_cpu_supports("avx2");
  return usable;
#else
  return false;
#endif
}

Value nnue_output(const NnueNet *net, const NnueAccumulator *acc, Color us, int bucket) {
#if NNUE_AVX2_PATH
#ifdef __AVX2__
  return nnue_output_avx2(net, acc, us, bucket);
#else
  if (nnue_avx2_usable()) return nnue_output_avx2(net, acc, us, bucket);
#endif
#endif
  return nnue_output_portable(net, acc, us, bucket);
}

static inline bool current(const NnueAccumulator *acc, const State *st, int c) {
  return acc->key[c] == st->key && acc->epoch[c] == nnue_epoch;
}
static inline void stamp(NnueAccumulator *acc, const State *st, int c) {
  acc->key[c] = st->key;
  acc->epoch[c] = nnue_epoch;
}

// Beyond this many moves back a refresh costs about as much as the updates.
enum { MAX_UPDATE_CHAIN = 8 };

const NnueAccumulator *nnue_accumulator(Pos *pos, EvalData *ed) {
  const NnueNet *net = nnue_net;
  const State *stack = ed->state_stack;
  const int idx = (int)(pos->state - stack);
  NnueAccumulator *accs = ed->accumulators;
  for (int c = 0; c < 2; c++) {
    if (current(&accs[idx], pos->state, c)) continue;
    // Back to the nearest ply whose side c holds, across moves that keep
    // c's king slot (the slot of the current position then holds for all).
    int j = idx;
    while (j > 0 && idx - j < MAX_UPDATE_CHAIN && stack[j].last_move &&
           !moves_king_slot(&stack[j], (Color)c)) {
      j--;
      if (current(&accs[j], &stack[j], c)) break;
    }
    if (j == idx || !current(&accs[j], &stack[j], c)) {
      refresh_cached(net, pos, (Color)c, ed->refresh_cache, accs[idx].values[c]);
      stamp(&accs[idx], pos->state, c);
      continue;
    }
    const KingSlot ks = king_slot((Color)c, king_square(pos, (Color)c));
    for (int k = j + 1; k <= idx; k++) {
      update(net, accs[k - 1].values[c], accs[k].values[c], &stack[k], (Color)c, ks);
      stamp(&accs[k], &stack[k], c);
    }
  }
  return &accs[idx];
}

// The local accumulator is never stamped or shared, so the result does not depend on earlier
// evaluations.
Value nnue_evaluate_fresh(const Pos *pos) {
  NnueAccumulator local;
  nnue_refresh(nnue_net, pos, &local);
  return nnue_output(nnue_net, &local, stm(pos), nnue_bucket(popcount(pieces(pos))));
}

Value nnue_evaluate(Pos *pos, EvalData *ed) {
  // Positions outside the search threads have no accumulators (the UCI one).
  if (!ed->accumulators) return nnue_evaluate_fresh(pos);
  // The bucket follows the present piece count, so a capture can change the output weights: 29
  // pieces use bucket 7, 28 use bucket 6.
  return nnue_output(nnue_net, nnue_accumulator(pos, ed), stm(pos),
                     nnue_bucket(popcount(pieces(pos))));
}
