// Time management: the optimum and maximum budgets of a move, elapsed time
// (or nodes, in the node-based mode) and the clock check of the search.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "search/job.h"

// Wall-clock time at which the once-per-second hook last ran.
extern int64_t lastInfoTime;

enum { TIME_OPTIMUM = 0, TIME_MAXIMUM = 1 };

// Start-up: the once-per-second hook starts counting now.
void timeman_init(void);

// Share of my_time for this move (kind TIME_OPTIMUM or TIME_MAXIMUM).
int64_t remaining(int64_t my_time, int moves_to_go, int ply, int slow_mover, int kind);

// Budget (job->time) for side us at game ply `ply`, from the job's limits and
// settings; in node-based mode it also rewrites the limits to count in nodes,
// from the game's node budget *available_nodes (set on the first search).
void time_init(SearchJob *job, int64_t *available_nodes, Color us, int ply);

// Node-based mode, after the search: charge the nodes used, credit the increment.
void time_update_nodes(const SearchJob *job, int64_t *available_nodes, Color us, uint64_t nodes);

// Whether the clock decides when to stop: never in an infinite search; with
// the side to move's clock given, whatever other limits come with it (the
// clock still runs); without one, only when no movetime, mate, depth or
// nodes limit is given (a bare "go").
bool time_management_in_use(const SearchJob *job);

// Milliseconds since "go", or nodes searched by all threads in node-based mode.
int64_t elapsed(const SearchJob *job);

// Polled by the search: raises the stop signal when a limit is reached.
void check_time(const SearchJob *job);
