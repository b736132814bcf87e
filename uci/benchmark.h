// "bench" and "perft": fixed-limit searches or move-path counts over a list
// of positions, with totals and speed on standard error.
#pragma once

#include "board/position.h"

extern const char *const Defaults[37];

void benchmark(Pos *current, char *args);
