// "bench" and "perft": fixed-limit searches or move-path counts over a list
// of positions, with totals and speed on standard error.
#pragma once

#include "board/position.h"

// The built-in positions of "bench" without a position source.
enum { BENCH_POSITION_COUNT = 37 };
extern const char *const Defaults[BENCH_POSITION_COUNT];

void benchmark(Pos *current, char *args);
