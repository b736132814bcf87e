// The pool of search threads as the search sees it: the threads' records,
// the stop signals, the output lock and the node counters. The pool itself
// (threads/) creates the threads and implements what is declared here
// without a body.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "platform/io.h"
#include "platform/platform.h"

enum { MAX_THREADS = 128 };
// Per-thread sizes: state stack entries (up to 100 plies of game history
// below the root, 128 searchable plies and the records two plies ahead).
enum { THREAD_STATE_STACK_SIZE = 238 };

struct ThreadPool {
  Pos *pos[MAX_THREADS];
  int num_threads;
  PlatformEvent *init_event;
};
extern ThreadPool Threads;

struct SignalsType {
  std::atomic<uint8_t> stop;               // every thread stops searching now
  std::atomic<uint8_t> stop_on_ponderhit;  // main thread is done once ponderhit comes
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

// Limits.ponder is cleared by "ponderhit" while the search reads it.
bool limits_ponder(void);

// Waits until thread pos has finished its search task (the pool implements it).
void thread_wait_for_search_finished(Pos *pos);

static inline Pos *main_thread(void) { return Threads.pos[0]; }

// Relaxed access to the counters other threads read while a thread searches.
static inline uint64_t pos_nodes(const Pos *pos) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(pos->nodes))
      .load(std::memory_order_relaxed);
}

// Nodes and tablebase hits of all threads of the running search.
uint64_t threads_nodes_searched(void);
uint64_t threads_tb_hits(void);
