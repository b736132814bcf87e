// What the search prints: scores in UCI form and the principal-variation
// info lines. Lines are printed while holding io_mutex.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "search/pool.h"

// Room for the text of uci_value, whatever the value.
enum { UCI_VALUE_BUF = 24 };
// "cp N" or "mate N" for v; returns buf (UCI_VALUE_BUF bytes).
char *uci_value(char *buf, Value v);

// Win/draw/loss per mille (summing to 1000, side to move's view) of value v
// with this much material (material_count), by the model of the network or
// of the hand-made evaluation.
void wdl_of(Value v, int material, bool network, int wdl[3]);

// Score shown for a root move when the root was ranked by the tablebases.
Value tb_display_value(int tb_rank, bool use_rule50);

// One info line per principal variation of the thread owning pos, after a
// search of depth d with window (alpha, beta). The caller holds io_mutex.
void uci_print_pv(const SearchThread *th, Depth d, Value alpha, Value beta);
// One info line, as line 1 at depth d without a bound, for the first root
// move: a weakened search plays a line other than the best it reported, and
// clients expect the bestmove to start the last line shown. The caller holds
// io_mutex.
void uci_print_played(const SearchThread *th, Depth d);
