// The neural evaluation: a perspective network over piece-square inputs
// whose first layer is kept incrementally per ply, its file format and the
// network in use (the one built into the binary unless a file replaced it).
//
// Layers: 768 inputs (colour relative to the perspective, piece type,
// square seen from that side), times the king buckets where there are
// several -> 512 per perspective, clipped to 0..QA and
// squared (x * x >> 8) -> both perspectives, side to move first -> 1
// output, whose weights are chosen by the number of pieces on the board
// (8 buckets: 2-4 pieces, 5-8, ..., 29-32; or 16 of 2 counts each).
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/position.h"

struct EvalData;

// Another first-layer width for experiments: -DOSKEL_NNUE_HIDDEN=N (a
// multiple of 16) with OSKEL_NNUE_HIDDEN=N in the trainer's environment.
#ifndef OSKEL_NNUE_HIDDEN
#define OSKEL_NNUE_HIDDEN 512
#endif
// King buckets of the first layer: 4, where each perspective sees the
// board mirrored so that its king is on files a-d and its inputs are
// chosen by where that king stands (rank 1 files a-b, rank 1 files c-d,
// rank 2, beyond), or 1 (none, the networks up to 14).
// -DOSKEL_NNUE_KINGS=N, OSKEL_NNUE_KINGS=N for the trainer.
#ifndef OSKEL_NNUE_KINGS
#define OSKEL_NNUE_KINGS 4
#endif
static_assert(OSKEL_NNUE_KINGS == 1 || OSKEL_NNUE_KINGS == 4, "king buckets: 1 or 4");
// Output layers by piece count: 8, or 16 for experiments
// (-DOSKEL_NNUE_BUCKETS=16, OSKEL_NNUE_BUCKETS=16 for the trainer).
#ifndef OSKEL_NNUE_BUCKETS
#define OSKEL_NNUE_BUCKETS 8
#endif
static_assert(OSKEL_NNUE_BUCKETS == 8 || OSKEL_NNUE_BUCKETS == 16, "output buckets: 8 or 16");
enum {
  NNUE_KINGS = OSKEL_NNUE_KINGS,
  NNUE_INPUTS = 768 * NNUE_KINGS,
  NNUE_HIDDEN = OSKEL_NNUE_HIDDEN,
  NNUE_BUCKETS = OSKEL_NNUE_BUCKETS,  // output layers, by piece count
  NNUE_QA = 255,                      // first-layer activation range (weights scaled by QA)
  NNUE_QB = 1024,                     // output weight scale
  NNUE_SCALE = 400                    // output units: value = raw * SCALE * 256 / (QA * QA * QB)
};

// File layout, all little-endian: magic "OSKN", u32 format version, u32
// hash of the layer sizes and scales, u32 description length, the
// description, then i16 first-layer biases [HIDDEN], i16 first-layer
// weights [INPUTS][HIDDEN], i16 output weights [BUCKETS][2 * HIDDEN] and i32
// output biases [BUCKETS].
enum { NNUE_VERSION = 2, NNUE_MAX_DESCRIPTION = 1024 };
uint32_t nnue_arch_hash(void);

struct NnueNet {
  alignas(64) int16_t ft_bias[NNUE_HIDDEN];
  alignas(64) int16_t ft_weight[NNUE_INPUTS * NNUE_HIDDEN];
  alignas(64) int16_t out_weight[NNUE_BUCKETS][2 * NNUE_HIDDEN];
  int32_t out_bias[NNUE_BUCKETS];
  char description[NNUE_MAX_DESCRIPTION + 1];
};

// First-layer outputs of one position, by perspective (white, black). key
// and epoch say for which position and network each perspective holds (a
// king changing bucket refreshes its own side's only).
struct NnueAccumulator {
  int16_t values[2][NNUE_HIDDEN];
  Key key[2];
  uint32_t epoch[2];
};

// A thread's last refresh of each perspective and king slot (bucket, half
// of the board) and the pieces it was made from: a refresh then changes
// only the pieces that differ. Entries of another epoch are empty.
struct NnueCacheEntry {
  int16_t values[NNUE_HIDDEN];
  Bitboard pieces[2][6];  // by colour and piece type
  uint32_t epoch;
};
struct NnueRefreshCache {
  NnueCacheEntry entry[2][2 * NNUE_KINGS];
};
void nnue_cache_clear(NnueRefreshCache *cache);

// The network in use and a count that changes whenever it is replaced.
extern const NnueNet *nnue_net;
extern uint32_t nnue_epoch;
// Whether evaluate uses the network (the "Evaluation" option, in force).
extern bool eval_use_network;

// Reads the embedded network; called once at start-up.
void nnue_init(void);
// Checks and reads a network image; nullptr on success, else why not.
const char *nnue_parse(const uint8_t *data, size_t size, NnueNet *out);
// Replaces the network in use by the file at path ("<embedded>" or empty:
// the built-in one). On failure the network in use stays and msg says
// why; on success msg names what was loaded. Returns success.
bool nnue_load(const char *path, char *msg, size_t msg_size);

// First layer from scratch.
void nnue_refresh(const NnueNet *net, const Pos *pos, NnueAccumulator *acc);
// Output layer of a position with piece_count pieces.
inline int nnue_bucket(int piece_count) {
  return piece_count > 0 ? (piece_count - 1) / (32 / NNUE_BUCKETS) : 0;
}
// Network output in engine units for the side to move, portable and
// vector arithmetic (the same integers).
// nnue_output takes the AVX2 path where the processor has it (any x86-64
// build, whatever its target), else the portable one.
#if defined(__GNUC__) && defined(__x86_64__)
#define NNUE_AVX2_PATH 1
Value nnue_output_avx2(const NnueNet *net, const NnueAccumulator *acc, Color us, int bucket);
#else
#define NNUE_AVX2_PATH 0
#endif
bool nnue_avx2_usable(void);
Value nnue_output_portable(const NnueNet *net, const NnueAccumulator *acc, Color us, int bucket);
Value nnue_output(const NnueNet *net, const NnueAccumulator *acc, Color us, int bucket);
// The accumulator of the current state, brought up to date from an
// ancestor's where the moves between are known, else refreshed. The
// position's accumulator stack parallels its state stack.
const NnueAccumulator *nnue_accumulator(Pos *pos, EvalData *ed);
// The network's evaluation of the position, side to move's view: kept up to
// date in the position's accumulators when it has them.
Value nnue_evaluate(Pos *pos, EvalData *ed);
// The same from scratch, whatever the position's table fields hold.
Value nnue_evaluate_fresh(const Pos *pos);
