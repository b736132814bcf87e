// The engine as the front end drives it: start-up and shutdown of the
// search, the settings in force and those requested, and the actions of
// "go", "stop", "ponderhit", "ucinewgame", "isready" and bench.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "search/job.h"

// Search start-up and shutdown (reduction tables, once-per-second clock,
// output lock, topology, thread 0; and the reverse).
void search_startup(void);
void search_shutdown(void);

// Applies pending Threads/Hash/LargePages/NUMA/KolvanPath requests, after
// stopping a running search.
void process_delayed_settings(void);
// Requests of the options that rebuild shared state (thread count, table
// size and pages, NUMA binding), applied by process_delayed_settings.
void request_threads(uint64_t n);
void request_hash(uint64_t mb);
// A new Hash: when no search runs, the table of the requested size (with
// pending thread and NUMA changes first) is allocated and cleared now, so
// that its cost falls before the next command is read; under a search it
// waits like the other settings.
void apply_hash_now(void);
void request_large_pages(int on);
void request_numa(int on);
// KolvanPath changed (path is the option's text, kept by the caller): tables
// are reloaded now when no search runs, else once the search is over (next
// isready, go or bench).
void request_tb_path(const char *path);
// Evaluation and EvalFile (path kept by the caller): read at the next
// isready, go or bench; a file that fails leaves the network in use.
void request_eval_network(int network);
void request_eval_file(const char *path);
// "Clear Hash": stops a running search, then clears the table and histories
// when a table exists.
void request_clear_hash(void);
// "ucinewgame".
void search_new_game(void);
// "go": starts the search of pos with the limits and settings asked in job
// on the pool and returns at once.
void search_go(Pos *pos, const SearchJob *job);
// "stop" / "quit" while searching, and "ponderhit".
void search_stop(void);
void search_ponderhit(void);
// Waits for a running search to finish (loop exit, next "go").
void search_wait(void);
// Waits up to ms milliseconds for it; true when no search runs any more
// (then it has been waited for, as by search_wait).
bool search_wait_for(int ms);
// Whether a search is still running (settings are not applied under it); a
// search that has printed its bestmove no longer counts.
bool search_is_running(void);
// "isready" after "stop": the stopped search's bestmove goes out first, so a
// client that takes readyok as the end of the old search finds it over. A
// search that was not stopped is not waited for.
void search_wait_if_stopped(void);
// Benchmark: clears the table and histories.
void search_clear(void);
// Benchmark: one search of pos as job asks; returns the nodes searched.
uint64_t bench_search(Pos *pos, const SearchJob *job);
