// Stand-ins until the search lands.
#include <cstdio>
#include "uci/hooks.h"

// Satisfies the search hooks without searching: a go request is answered at once with no move, and
// the search is never reported as running.
void search_startup(void) {}
void search_shutdown(void) {}
void process_delayed_settings(void) {}
void search_clear_if_allocated(void) {}
void search_new_game(void) {}
void search_go(Pos *) { printf("bestmove (none)\n"); fflush(stdout); }
void search_stop(void) {}
void search_ponderhit(void) {}
void search_wait(void) {}
bool search_is_running(void) { return false; }
void search_clear(void) {}
uint64_t bench_search(Pos *) { return 0; }
