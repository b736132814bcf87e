// The engine as the front end drives it: start-up and shutdown of the
// search, the settings in force and those requested, and the actions of
// "go", "stop", "ponderhit", "ucinewgame", "isready" and bench.
#pragma once

#include <cstdint>

#include "board/position.h"

// The settings that rebuild shared state: requested by the options
// (delayed_settings) and in force (settings). process_delayed_settings
// applies the requests when no search runs.
struct Settings {
  int numa_enabled;
  uint64_t tt_size;
  uint64_t num_threads;
  int large_pages;
  const char *tb_path;    // requested tablebase path (the option's text)
  int tb_path_changed;    // KolvanPath changed during a search; applied when it is over
  int clear_hash;         // Clear Hash pressed
  int eval_network;       // Evaluation: 1 for the network
  const char *eval_file;  // EvalFile (the option's text)
  int eval_file_changed;  // EvalFile set since the last apply
};
extern Settings settings, delayed_settings;

// Search start-up and shutdown (reduction tables, once-per-second clock,
// output lock, topology, thread 0; and the reverse).
void search_startup(void);
void search_shutdown(void);

// Applies pending Threads/Hash/LargePages/NUMA/KolvanPath requests, after
// stopping a running search.
void process_delayed_settings(void);
// KolvanPath changed: tables are reloaded now when no search runs, else once
// the search is over (next isready, go or bench).
void request_tb_path(void);
// "Clear Hash": stops a running search, then clears the table and histories
// when a table exists.
void request_clear_hash(void);
// "ucinewgame".
void search_new_game(void);
// "go": Limits is filled; starts the search on the pool and returns at once.
void search_go(Pos *pos);
// "stop" / "quit" while searching, and "ponderhit".
void search_stop(void);
void search_ponderhit(void);
// Waits for a running search to finish (loop exit, next "go").
void search_wait(void);
// Whether a search is still running (settings are not applied under it); a
// search that has printed its bestmove no longer counts.
bool search_is_running(void);
// Prints one line (text without its newline) and flushes, under the lock that
// keeps it from splitting a line the search prints at the same time.
void search_print_line(const char *text);
// Benchmark: clears the table and histories.
void search_clear(void);
// Benchmark: one search of pos under Limits; returns the nodes searched.
uint64_t bench_search(Pos *pos);
