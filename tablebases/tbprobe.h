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
constexpr TbSettings TB_SETTINGS_DEFAULT{};

// The tables' use in one search, set by the root ranking.
struct TbSearch {
  int cardinality;  // probe positions of at most this many pieces in the search
  int probe_depth;  // least remaining depth for a probe in the search
  int use_rule50;   // the 50-move rule decides cursed wins and blessed losses
  int root_in_tb;   // the root moves were ranked by the tables for this search
};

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

// Before a search, on the UCI thread: sets *tb from the settings, and when
// the tables cover the root ranks the legal root moves, storing each move's
// rank in its value and reordering the list best first (all ranks 0 when
// unranked).
void TB_rank_root_moves(Pos *pos, const TbSettings *settings, TbSearch *tb, ExtMove *moves,
                        int num_moves);
// The two rankings behind it; each returns 1 when every move was ranked and
// then sets tb->root_in_tb (and may end the probes inside the search).
int root_probe_dtz(Pos *pos, TbSearch *tb, ExtMove *moves, int num_moves);
int root_probe_wdl(Pos *pos, TbSearch *tb, ExtMove *moves, int num_moves);
// Whether a position repeated since the last zeroing move, looking back from st.
int has_repeated(const State *st);
