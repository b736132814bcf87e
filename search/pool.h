// The pool of search threads as the search sees it: the threads' records,
// the stop signals, the wait for a thread's task and the node counters. The
// pool itself (threads/) creates and starts the threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "eval/evaluate.h"
#include "moves/movepick.h"
#include "platform/io.h"
#include "platform/platform.h"
#include "search/job.h"

enum { MAX_THREADS = 128 };
// Per-thread sizes: state stack entries (up to 100 plies of game history
// below the root, 128 searchable plies and the records two plies ahead).
enum { THREAD_STATE_STACK_SIZE = 238 };

// A search thread: the board it searches and everything it owns besides.
// The evaluation's and the picker's per-thread data are records of their own
// floors, so that either can grow without this record knowing. The record
// fills whole cache lines of its own: the thread writes it every node.
struct alignas(64) SearchThread {
  Pos pos;  // set from the searched position at each start (one assignment)
  EvalData eval;
  Histories hist;
  State *state_stack;  // THREAD_STATE_STACK_SIZE records: game history, then the search
  ExtMove *move_buffer;
  RootMoves *root_moves;
  SearchJob *job;  // the pool's record of the running search

  // Counters of one search; nodes and tb_hits are summed by other threads.
  uint64_t nodes;
  uint64_t tb_hits;
  int32_t pv_idx, pv_last;
  int32_t max_ply;
  int32_t root_depth, completed_depth;
  uint8_t reset_calls;
  int32_t calls_count;

  // Thread control.
  std::atomic<bool> exit;
  int thread_idx;
  PlatformThread thread_handle;
  PlatformEvent *wake_event;
  PlatformEvent *done_event;
};

// The main thread writes main_info while the others read the job: each has
// lines of its own, and so has the pool beside other globals.
struct alignas(64) ThreadPool {
  SearchThread *pos[MAX_THREADS];  // the threads' records, by index
  int num_threads;
  PlatformEvent *init_event;
  SearchJob job;                         // the running (or last) search; set by start_thinking
  alignas(64) MainThreadInfo main_info;  // the main thread's, kept from search to search
};
extern ThreadPool Threads;

// Every thread reads stop at every node: it has a line to itself, so that a
// write to another field (a fail low at the root clears stop_on_ponderhit)
// does not take it from the other threads' caches.
struct alignas(64) SignalsType {
  std::atomic<uint8_t> stop;                           // every thread stops searching now
  alignas(64) std::atomic<uint8_t> stop_on_ponderhit;  // main thread is done once ponderhit comes
  std::atomic<uint8_t> stop_asked;  // the client sent "stop" (or a command that ends the search)
  std::atomic<int> searching;       // a search started and was not waited for
  std::atomic<int> finished;        // ...and its main thread is done with it
  int sleeping;                     // main thread waits for stop/ponderhit (under lock)
  PlatformMutex lock;
};
extern SignalsType Signals;

static inline bool search_stopped(void) {
  return Signals.stop.load(std::memory_order_relaxed) != 0;
}
// Raises the stop signal, visible to all threads at once.
static inline void signal_stop(void) {
  Signals.stop.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The started search is over (bestmove printed) but may not be waited for yet.
static inline bool search_finished(void) {
  return Signals.finished.load(std::memory_order_acquire) != 0;
}

// limits.ponder is cleared by "ponderhit" while the search reads it.
bool limits_ponder(const SearchJob *job);

// Waits until thread th has finished its search task.
void thread_wait_for_search_finished(SearchThread *th);

static inline SearchThread *main_thread(void) { return Threads.pos[0]; }

// Relaxed access to the counters other threads read while a thread searches.
static inline uint64_t thread_nodes(const SearchThread *th) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(th->nodes))
      .load(std::memory_order_relaxed);
}

// Nodes and tablebase hits of all threads of the running search.
uint64_t threads_nodes_searched(void);
uint64_t threads_tb_hits(void);
