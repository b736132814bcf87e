// The pool of search threads: creation, resizing and the start of a search.
#pragma once

#include "search/pool.h"

void thread_create(int idx);
void threads_set_number(int n);
// Zeroes every thread's history tables and the counter-move-history tables.
void threads_clear_history(void);
void start_thinking(Pos *pos);
