// The pool of search threads: creation, resizing and the start of a search.
#pragma once

#include "search/pool.h"

// A search thread's record with its tables (node-local when numa), sharing
// the counter-move history cmh; not yet a running thread. Null when the
// system refuses the memory.
SearchThread *search_thread_new(int idx, bool numa, CounterMoveHistory *cmh);
void search_thread_delete(SearchThread *th, bool numa);

// Starts pool thread idx, its tables node-local when numa; false when the
// system refuses the thread or its tables (nothing of it is left).
bool thread_create(int idx, bool numa);
// Grows or shrinks the pool to n threads. Threads the system refuses are
// left out with one "info string" line, the pool keeping those it has; only
// a pool without even its main thread ends the process (status 1).
void threads_set_number(int n, bool numa);
// Zeroes every thread's history tables and the counter-move-history tables.
void threads_clear_history(void);
// Runs job(i, n) on each of the n pool threads at once and waits for all of
// them; only while no search runs.
void threads_run(void (*job)(int idx, int count));
// Starts a search of pos on the pool with the limits and settings asked in
// job (the rest of the pool's job is decided by the search).
void start_thinking(Pos *pos, const SearchJob *job);
