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
#include "tablebases/tbprobe.h"
#include "threads/numa.h"
#include "threads/thread.h"
#include "search/limits.h"

Settings settings, delayed_settings;

void search_startup(void) {
  search_init();
  timeman_init();
  mutex_init(&io_mutex);
  mutex_init(&Signals.lock);
  Threads.init_event = event_create();
  // The topology is read before the first search thread exists.
  numa_init();
  if (!numa_avail) settings.numa_enabled = delayed_settings.numa_enabled = 0;
  Threads.num_threads = 1;
  thread_create(0);
}

void search_shutdown(void) {
  search_wait();
  threads_set_number(0);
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
// change of evaluation clears it.
static void apply_eval_settings(void) {
  static bool embedded_in_use = true;
  const uint32_t epoch = nnue_epoch;
  const bool was_network = eval_use_network;
  if (delayed_settings.eval_file_changed) {
    delayed_settings.eval_file_changed = 0;
    const char *path = delayed_settings.eval_file ? delayed_settings.eval_file : "";
    const bool embedded = !path[0] || !strcmp(path, "<embedded>") || !strcmp(path, "<empty>");
    if (!embedded || !embedded_in_use) {
      char msg[2300] = "info string ";
      const size_t used = strlen(msg);
      if (nnue_load(path, msg + used, sizeof(msg) - used)) embedded_in_use = embedded;
      search_print_line(msg);
    }
  }
  settings.eval_network = delayed_settings.eval_network;
  eval_use_network = settings.eval_network != 0;
  if (TT.table && (eval_use_network != was_network || (eval_use_network && nnue_epoch != epoch)))
    tt_clear();
}

// A clear needs a table; before the first one there is nothing to clear.
static void apply_clear_hash(void) {
  if (!delayed_settings.clear_hash) return;
  delayed_settings.clear_hash = 0;
  if (settings.tt_size) search_clear();
}

// Every option that rebuilds or replaces shared state records a request in
// delayed_settings; this is the one place that applies them, with no search
// running.
void process_delayed_settings(void) {
  finish_running_search();
  apply_tb_path();
  apply_eval_settings();
  const bool numa_changed = delayed_settings.numa_enabled != settings.numa_enabled;
  const bool tt_changed = delayed_settings.tt_size != settings.tt_size ||
                          delayed_settings.large_pages != settings.large_pages || numa_changed;
  // The pool never drops below its main thread.
  const uint64_t threads = std::clamp<uint64_t>(delayed_settings.num_threads, 1, MAX_THREADS);

  if (numa_changed) {
    threads_set_number(0);
    settings.num_threads = 0;
    settings.numa_enabled = delayed_settings.numa_enabled;
    settings.num_threads = threads;
    threads_set_number((int)threads);
  } else if (threads != settings.num_threads) {
    settings.num_threads = threads;
    threads_set_number((int)threads);
  }

  if (tt_changed) {
    // The request counts as applied even when a smaller table had to do, so
    // a refused size is not retried at every isready.
    settings.large_pages = delayed_settings.large_pages;
    settings.tt_size = std::clamp<uint64_t>(delayed_settings.tt_size, 1, 1048576);
    tt_allocate((size_t)settings.tt_size, settings.large_pages != 0);
    // Threads of every node probe the table: no node's memory should hold it all.
    if (settings.numa_enabled) numa_interleave(TT.mem, TT.mem_size);
  }
  apply_clear_hash();
}

void request_tb_path(void) {
  delayed_settings.tb_path_changed = 1;
  // At once when idle; the registry never changes under a running search.
  if (!search_is_running()) apply_tb_path();
}

void request_clear_hash(void) {
  delayed_settings.clear_hash = 1;
  // At once, like a new game: a running search is stopped first.
  finish_running_search();
  apply_clear_hash();
}

void search_clear(void) {
  finish_running_search();
  if (TT.table) tt_clear();
  threads_clear_history();
  mainThread.previous_score = INFINITE_VALUE;
}

void search_new_game(void) {
  search_clear();
  Time.available_nodes = 0;
}

void search_go(Pos *pos) {
  finish_running_search();
  if (!TT.table) process_delayed_settings();
  start_thinking(pos);
}

void search_stop(void) {
  if (!Signals.searching) return;
  signal_stop();
  mutex_lock(&Signals.lock);
  if (Signals.sleeping) event_signal(main_thread()->wake_event);
  Signals.sleeping = 0;
  mutex_unlock(&Signals.lock);
}

void search_ponderhit(void) {
  std::atomic_ref<int32_t>(Limits.ponder).store(0, std::memory_order_relaxed);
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

bool search_is_running(void) { return Signals.searching && !search_finished(); }

void search_print_line(const char *text) {
  mutex_lock(&io_mutex);
  out_printf("%s\n", text);
  out_flush();
  mutex_unlock(&io_mutex);
}

uint64_t bench_search(Pos *pos) {
  search_go(pos);
  search_wait();
  return threads_nodes_searched();
}
