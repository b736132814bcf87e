// Move-path counting (perft) with bulk counting at the last ply.
#pragma once

#include "board/position.h"

// Deepest perft accepted by perft_root. The benchmark's state stack has 105
// entries with the root at entry 5, and a depth-d count plays d - 1 moves on
// it, so 90 leaves a margin of ten entries.
enum { PERFT_MAX_DEPTH = 90 };

// Running count plus the number of legal move sequences of length r + 2 from
// pos. The legal moves are generated behind the parent's list, which ends at
// (pos->state - 1)->end_moves; room for MAX_MOVES entries per ply is needed.
uint64_t perft_helper(Pos *pos, int r, uint64_t count);

// Asked every few milliseconds while a count runs; true ends it.
typedef bool (*PerftStop)(void);

// The perft branch of the benchmark for one position: prints "move: count"
// on standard output for every legal move in generation order and returns
// the total. Depths of 1 and below count every move as 1. A depth above
// PERFT_MAX_DEPTH is refused with a message on standard error (result 0).
// When stop (if given) ends the count, the move being counted gets no line,
// *stopped is set and the result is only the sum of the lines printed.
uint64_t perft_root(Pos *pos, int depth, PerftStop stop = nullptr, bool *stopped = nullptr);
