// Endgame tablebase interface read by the search and the front end. Until
// table files are supported, no table is registered and every probe fails.
#pragma once

#include "board/position.h"

extern int TB_MaxCardinality;
extern int TB_Cardinality;
extern int TB_ProbeDepth;
extern int TB_UseRule50;
extern int TB_RootInTB;

// (Re)initialises the registry from a ";"-separated directory list; "<empty>"
// or "" releases everything.
void TB_init(const char *path);
// Win/draw/loss of the side to move (-2..2); *success is 0 on failure.
int TB_probe_wdl(Pos *pos, int *success);
// Distance to zeroing in plies; *success is 0 on failure.
int TB_probe_dtz(Pos *pos, int *success);
// Ranks the root moves (list[i].value = rank, the list may be reordered) and
// sets TB_RootInTB; the root has at most TB_Cardinality pieces, no castling.
void TB_rank_root_moves(Pos *pos, ExtMove *list, int count);
