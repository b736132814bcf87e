// What the front end calls: start-up and shutdown of the search, deferred
// settings, and the "go", "stop", "ponderhit", "ucinewgame" and bench actions.
#include "threads/control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eval/nnue.h"

#include "platform/io.h"
#include "search/output.h"
#include "search/search.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/tune.h"
#include "tablebases/tbprobe.h"
#include "threads/numa.h"
#include "threads/thread.h"
#include "search/limits.h"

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
static Settings settings, delayed_settings;

void search_startup(void) {
  search_init();
  timeman_init();
  mutex_init(&io_mutex);
  mutex_init(&Signals.lock);
  Threads.init_event = event_create();
  // The topology is read before the first search thread exists.
  numa_init();
  if (!numa_avail) settings.numa_enabled = delayed_settings.numa_enabled = 0;
  threads_set_number(1, false);
}

void search_shutdown(void) {
  search_wait();
  threads_set_number(0, false);
  numa_shutdown();
  mutex_destroy(&io_mutex);
  event_destroy(Threads.init_event);
  tt_free();
}

// A new command that needs the pool idle stops the running search, whatever
// its limits (it still prints its bestmove), so the input loop never waits
// for a search to end by itself.
static void finish_running_search(void) {
  if (!Signals.searching) return;
  search_stop();
  thread_wait_for_search_finished(main_thread());
}

static void apply_tb_path(void) {
  if (!delayed_settings.tb_path_changed) return;
  delayed_settings.tb_path_changed = 0;
  TB_init(delayed_settings.tb_path);
}

// A new EvalFile is read now; a file that fails leaves the network in use.
// Choosing the built-in network while it is in use reads nothing. The
// table's stored evaluations belong to the evaluation that made them: a
// change of evaluation clears it. The client hears of every change of the
// evaluation in use (another kind, or another network while it is the
// network's), once.
static void apply_eval_settings(void) {
  static bool embedded_in_use = true;
  static char network_name[1025] = "<embedded>";
  const uint32_t epoch = nnue_epoch;
  const bool was_network = eval_use_network;
  if (delayed_settings.eval_file_changed) {
    delayed_settings.eval_file_changed = 0;
    const char *path = delayed_settings.eval_file ? delayed_settings.eval_file : "";
    const bool embedded = !path[0] || !strcmp(path, "<embedded>") || !strcmp(path, "<empty>");
    if (!embedded || !embedded_in_use) {
      char msg[2300] = "info string ";
      const size_t used = strlen(msg);
      if (nnue_load(path, msg + used, sizeof(msg) - used)) {
        embedded_in_use = embedded;
        printable(network_name, sizeof(network_name), embedded ? "<embedded>" : path);
      }
      out_printf_locked("%s\n", msg);
    }
  }
  settings.eval_network = delayed_settings.eval_network;
  eval_use_network = settings.eval_network != 0;
  const bool changed = eval_use_network != was_network || (eval_use_network && nnue_epoch != epoch);
  if (!changed) return;
  if (eval_use_network)
    out_printf_locked("info string Evaluation: Network (%s)\n", network_name);
  else
    out_printf_locked("info string Evaluation: Classical\n");
  if (TT.table) tt_clear();
}

// A clear needs a table; before the first one there is nothing to clear.
static void apply_clear_hash(void) {
  if (!delayed_settings.clear_hash) return;
  delayed_settings.clear_hash = 0;
  if (settings.tt_size) search_clear();
}

// The table is zeroed by all search threads at once: a new table's pages are
// touched here, before readyok, and never for the first time by a search.
static void clear_table(void) {
  if (TT.table) threads_run(tt_clear_part);
}

// The pool (NUMA binding and thread count) and the table, as requested. The
// table is allocated before new threads take their share of the memory, so
// that threads the system refuses leave a table behind, and cleared by the
// pool once it is complete.
static void apply_pool_and_table(void) {
  const bool numa_changed = delayed_settings.numa_enabled != settings.numa_enabled;
  const bool tt_changed = delayed_settings.tt_size != settings.tt_size ||
                          delayed_settings.large_pages != settings.large_pages || numa_changed;
  // The pool never drops below its main thread.
  const uint64_t threads = std::clamp<uint64_t>(delayed_settings.num_threads, 1, MAX_THREADS);

  if (numa_changed) {
    threads_set_number(0, false);
    settings.num_threads = 0;
    settings.numa_enabled = delayed_settings.numa_enabled;
  } else if (threads < settings.num_threads) {
    settings.num_threads = threads;
    threads_set_number((int)threads, settings.numa_enabled != 0);
  }
  if (tt_changed) {
    // The request counts as applied even when a smaller table had to do, so
    // a refused size is not retried at every isready.
    settings.large_pages = delayed_settings.large_pages;
    settings.tt_size = std::clamp<uint64_t>(delayed_settings.tt_size, TT_MIN_MB, TT_MAX_MB);
    tt_allocate((size_t)settings.tt_size, settings.large_pages != 0);
  }
  // Likewise a thread count of which the system gave only part.
  if (threads != settings.num_threads) {
    settings.num_threads = threads;
    threads_set_number((int)threads, settings.numa_enabled != 0);
  }
  if (tt_changed) {
    // Threads of every node probe the table: no node's memory should hold it all.
    if (settings.numa_enabled) numa_interleave(TT.mem, TT.mem_size);
    clear_table();
  }
}

// Every option that rebuilds or replaces shared state records a request in
// delayed_settings; this is the one place that applies them, with no search
// running.
void process_delayed_settings(void) {
  finish_running_search();
  apply_tb_path();
  apply_eval_settings();
  apply_pool_and_table();
  apply_clear_hash();
  tune_apply();
}

void apply_hash_now(void) {
  if (search_is_running()) return;
  finish_running_search();  // one that has printed its bestmove
  apply_pool_and_table();
}

void request_threads(uint64_t n) { delayed_settings.num_threads = n; }
void request_hash(uint64_t mb) { delayed_settings.tt_size = mb; }
void request_large_pages(int on) { delayed_settings.large_pages = on; }
void request_numa(int on) { delayed_settings.numa_enabled = on; }

void request_tb_path(const char *path) {
  delayed_settings.tb_path = path;
  delayed_settings.tb_path_changed = 1;
  // At once when idle; the registry never changes under a running search.
  if (!search_is_running()) apply_tb_path();
}

void request_eval_network(int network) { delayed_settings.eval_network = network; }

void request_eval_file(const char *path) {
  delayed_settings.eval_file = path;
  delayed_settings.eval_file_changed = 1;
}

void request_clear_hash(void) {
  delayed_settings.clear_hash = 1;
  // At once, like a new game: a running search is stopped first.
  finish_running_search();
  apply_clear_hash();
}

void search_clear(void) {
  finish_running_search();
  clear_table();
  threads_clear_history();
  Threads.main_info.previous_score = INFINITE_VALUE;
}

// A new game searches as a new process would: no easy move expected from the
// last game, no node budget. Only the weakened play's seed goes on, so that
// the games of a match at a low level differ.
void search_new_game(void) {
  search_clear();
  MainThreadInfo &mi = Threads.main_info;
  const uint64_t seed = mi.skill_seed;
  mi = MainThreadInfo{};
  mi.previous_score = INFINITE_VALUE;
  mi.skill_seed = seed;
}

void search_go(Pos *pos, const SearchJob *job) {
  finish_running_search();
  if (!TT.table) process_delayed_settings();
  start_thinking(pos, job);
}

void search_stop(void) {
  if (!Signals.searching) return;
  signal_stop();
  mutex_lock(&Signals.lock);
  // Under the lock: the main thread decides under it whether to wait for this.
  Signals.stop_asked.store(1, std::memory_order_relaxed);
  if (Signals.sleeping) event_signal(main_thread()->wake_event);
  Signals.sleeping = 0;
  mutex_unlock(&Signals.lock);
}

void search_ponderhit(void) {
  std::atomic_ref<int32_t>(Threads.job.limits.ponder).store(0, std::memory_order_relaxed);
  if (Signals.stop_on_ponderhit.load(std::memory_order_relaxed)) signal_stop();
  mutex_lock(&Signals.lock);
  if (Signals.sleeping) {
    signal_stop();
    event_signal(main_thread()->wake_event);
    Signals.sleeping = 0;
  }
  mutex_unlock(&Signals.lock);
}

void search_wait(void) {
  if (Signals.searching) thread_wait_for_search_finished(main_thread());
}

bool search_wait_for(int ms) {
  if (!Signals.searching) return true;
  if (!event_wait_for(main_thread()->done_event, ms)) return false;
  Signals.searching = 0;
  return true;
}

bool search_is_running(void) { return Signals.searching && !search_finished(); }

void search_wait_if_stopped(void) {
  if (Signals.searching && Signals.stop_asked.load(std::memory_order_relaxed))
    thread_wait_for_search_finished(main_thread());
}

uint64_t bench_search(Pos *pos, const SearchJob *job) {
  search_go(pos, job);
  search_wait();
  return threads_nodes_searched();
}
