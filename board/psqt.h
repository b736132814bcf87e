// Piece values and the merged material + placement table.
#pragma once

#include "board/types.h"

extern Value PieceValue[2][16];
extern Score psqt[16][64];
extern uint32_t NonPawnPieceValue[16];

void psqt_init(void);
