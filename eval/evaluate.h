// Static evaluation of a position for the search.
#pragma once

#include "board/position.h"

// Evaluation of the position from the side to move's view, tempo included.
// The position must be legal and have its pawn_table and material_table set;
// only those two tables are written.
Value evaluate(Pos *pos);

// Debugging hook of the benchmark and the time check; does nothing.
void dbg_print(void);
