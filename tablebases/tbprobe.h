// Endgame tablebase interface read by the search and the front end: the
// registry of table files, the WDL and DTZ probes and the root ranking.
#pragma once

#include "board/position.h"

extern int TB_MaxCardinality;  // most pieces of any registered table (0: none)
// The tablebase options a search uses, filled by the front end before it;
// the initial values are the options' defaults.
struct TbSettings {
  int use_rule50 = 1;   // results respect the fifty-move rule
  int probe_depth = 1;  // least remaining depth for a probe
  int probe_limit = 6;  // largest piece count probed (the largest tables)
};
extern TbSettings TB_settings;

extern int TB_Cardinality;  // probe positions of at most this many pieces in the search
extern int TB_ProbeDepth;   // least remaining depth for a probe in the search
extern int TB_UseRule50;    // the 50-move rule decides cursed wins and blessed losses
extern int TB_RootInTB;     // the root moves were ranked by the tables for this search

// (Re)initialises the registry from a ";"-separated directory list; "<empty>"
// or "" releases everything.
void TB_init(const char *path);

// The probes need at most TB_MaxCardinality pieces and no castling rights.
// They generate moves behind (pos->state - 1)->end_moves in pos's move buffer.
// Win/draw/loss of the side to move (-2..2); *success is 0 on failure, 2
// when a capture decides the value.
int TB_probe_wdl(Pos *pos, int *success);
// Distance to zeroing in plies (signed like WDL); *success is 0 on failure.
// UCI thread only.
int TB_probe_dtz(Pos *pos, int *success);

// Before a search, on the UCI thread: sets TB_RootInTB, TB_Cardinality,
// TB_ProbeDepth and TB_UseRule50 from the options, and when the tables cover
// the root ranks the legal root moves, storing each move's rank in its value
// and reordering the list best first (all ranks 0 when unranked).
void TB_rank_root_moves(Pos *pos, ExtMove *moves, int num_moves);
// The two rankings behind it; each returns 1 when every move was ranked.
int root_probe_dtz(Pos *pos, ExtMove *moves, int num_moves);
int root_probe_wdl(Pos *pos, ExtMove *moves, int num_moves);
// Whether a position repeated since the last zeroing move, looking back from st.
int has_repeated(const State *st);
