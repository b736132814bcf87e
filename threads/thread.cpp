// Thread pool: creation, idle loop, resizing, and the start of a search.
#include "threads/thread.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/material.h"
#include "eval/nnue.h"
#include "eval/pawns.h"
#include "moves/movegen.h"
#include "moves/movepick.h"
#include "platform/io.h"
#include "search/output.h"
#include "search/search.h"
#include "tablebases/tbprobe.h"
#include "threads/numa.h"
#include "search/limits.h"
#include "threads/control.h"

// Counter-move history, one table per thread, or in the OSKEL_SHARED_HISTORY
// build one per NUMA node (node 0 while binding is off).
#ifdef OSKEL_SHARED_HISTORY
static const bool HistoryPerThread = false;
#else
static const bool HistoryPerThread = true;
#endif
static CounterMoveHistory **cmh_tables;
static int num_cmh_tables;

// Whether the memory of each thread slot and of the counter-move history
// tables came from numa_alloc, so that it is released the same way.
static bool thread_numa_memory[MAX_THREADS];
static bool cmh_numa_memory;

// Move-buffer entries per thread: room for the deepest line of full move lists.
static const size_t ThreadMoveBufferSize = std::max<size_t>(10000, MOVE_BUFFER_SIZE);

// A search thread's tables start on a cache line and fill whole lines, so no
// line holds data of two threads: a heap shared by all threads (one arena,
// or the system's on Windows) would put one thread's record just after
// another's, and each writes its own every node. Node-local memory is whole
// pages already; from calloc one more line is taken, and the block's own
// address is kept just below the aligned table.
static const size_t CacheLine = 64;

static size_t lines_of(size_t size) { return (size + CacheLine - 1) & ~(CacheLine - 1); }

static void *line_calloc(size_t size) {
  char *block = (char *)calloc(1, lines_of(size) + CacheLine + sizeof(char *));
  if (!block) return nullptr;
  const uintptr_t past = (uintptr_t)(block + sizeof(char *));
  char *table = block + (lines_of(past) - (uintptr_t)block);
  memcpy(table - sizeof(char *), &block, sizeof(char *));
  return table;
}

static void line_free(void *table) {
  if (!table) return;
  char *block;
  memcpy(&block, (char *)table - sizeof(char *), sizeof(char *));
  free(block);
}

// Zero-filled table of a search thread: node-local while NUMA binding is on.
// The thread writes a byte of every page at once, so that the pages are in
// memory (and on its node) before the first search rather than faulted in by
// it. The writes are volatile: a zero memset after calloc is optimised away.
// Null when the system refuses.
static void *table_alloc(size_t size, bool numa) {
  void *p = numa ? numa_alloc(size) : line_calloc(size);
  if (!p) return nullptr;
  volatile char *bytes = (volatile char *)p;
  for (size_t i = 0; i < size; i += 4096) bytes[i] = 0;
  bytes[size - 1] = 0;  // the table need not start on a page
  return p;
}

static void table_free(void *p, size_t size, bool numa) {
  if (numa)
    numa_free(p, size);
  else
    line_free(p);
}

// Work for every idle thread (threads_run); none while a search runs.
static void (*pool_job)(int idx, int count);

static const size_t PawnTableBytes = PAWN_TABLE_SIZE * sizeof(PawnEntry);
static const size_t MaterialTableBytes = MATERIAL_TABLE_SIZE * sizeof(MaterialEntry);
static const size_t StateStackBytes = THREAD_STATE_STACK_SIZE * sizeof(State);
static const size_t MoveBufferBytes = ThreadMoveBufferSize * sizeof(ExtMove);
static const size_t AccumulatorBytes = THREAD_STATE_STACK_SIZE * sizeof(NnueAccumulator);

SearchThread *search_thread_new(int idx, bool numa, CounterMoveHistory *cmh) {
  void *record = table_alloc(sizeof(SearchThread), numa);
  if (!record) return nullptr;
  SearchThread *th = new (record) SearchThread();
  th->eval.pawn_table = (PawnEntry *)table_alloc(PawnTableBytes, numa);
  th->eval.material_table = (MaterialEntry *)table_alloc(MaterialTableBytes, numa);
  th->hist.piece_to_history = (PieceToHistory *)table_alloc(sizeof(PieceToHistory), numa);
  th->hist.counter_move_table = (CounterMoveTable *)table_alloc(sizeof(CounterMoveTable), numa);
  th->hist.from_to_history = (FromToHistory *)table_alloc(sizeof(FromToHistory), numa);
  th->hist.counter_move_history = cmh;
  th->root_moves = (RootMoves *)table_alloc(sizeof(RootMoves), numa);
  th->state_stack = (State *)table_alloc(StateStackBytes, numa);
  th->move_buffer = (ExtMove *)table_alloc(MoveBufferBytes, numa);
  th->eval.accumulators = (NnueAccumulator *)table_alloc(AccumulatorBytes, numa);
  th->eval.refresh_cache = (NnueRefreshCache *)table_alloc(sizeof(NnueRefreshCache), numa);
  if (!th->eval.pawn_table || !th->eval.material_table || !th->hist.piece_to_history ||
      !th->hist.counter_move_table || !th->hist.from_to_history || !th->root_moves ||
      !th->state_stack || !th->move_buffer || !th->eval.accumulators || !th->eval.refresh_cache) {
    search_thread_delete(th, numa);
    return nullptr;
  }
  nnue_cache_clear(th->eval.refresh_cache);
  th->eval.state_stack = th->state_stack;
  th->job = &Threads.job;
  th->thread_idx = idx;
  return th;
}

void search_thread_delete(SearchThread *th, bool numa) {
  table_free(th->eval.pawn_table, PawnTableBytes, numa);
  table_free(th->eval.material_table, MaterialTableBytes, numa);
  table_free(th->hist.piece_to_history, sizeof(PieceToHistory), numa);
  table_free(th->hist.counter_move_table, sizeof(CounterMoveTable), numa);
  table_free(th->hist.from_to_history, sizeof(FromToHistory), numa);
  table_free(th->root_moves, sizeof(RootMoves), numa);
  table_free(th->state_stack, StateStackBytes, numa);
  table_free(th->move_buffer, MoveBufferBytes, numa);
  table_free(th->eval.accumulators, AccumulatorBytes, numa);
  table_free(th->eval.refresh_cache, sizeof(NnueRefreshCache), numa);
  th->~SearchThread();
  table_free(th, sizeof(SearchThread), numa);
}

// Whether the thread being created binds to a node; only written while no
// thread is starting.
static bool create_numa;

// The counter-move history of a node (or a thread), allocated by its first
// thread, in that thread's memory; null when the system refuses.
static CounterMoveHistory *node_cmh(int node, bool numa) {
  if (node >= num_cmh_tables) {
    const int grown = node + 16;
    void *more = realloc(cmh_tables, grown * sizeof(*cmh_tables));
    if (!more) return nullptr;
    cmh_tables = (CounterMoveHistory **)more;
    for (int i = num_cmh_tables; i < grown; i++) cmh_tables[i] = nullptr;
    num_cmh_tables = grown;
  }
  if (!cmh_tables[node]) {
    cmh_tables[node] = (CounterMoveHistory *)table_alloc(sizeof(CounterMoveHistory), numa);
    cmh_numa_memory = numa;
  }
  return cmh_tables[node];
}

static void *thread_init(void *arg) {
  const int idx = (int)(intptr_t)arg;
  const bool numa = create_numa;
  const int node = numa ? numa_bind_thread(idx) : 0;

  thread_numa_memory[idx] = numa;
  CounterMoveHistory *cmh = node_cmh(HistoryPerThread ? idx : node, numa);
  SearchThread *th = cmh ? search_thread_new(idx, numa, cmh) : nullptr;
  PlatformEvent *wake = th ? event_create() : nullptr;
  PlatformEvent *done = wake ? event_create() : nullptr;
  if (!done) {
    // Its creator finds no record and goes on without this thread.
    event_destroy(wake);
    if (th) search_thread_delete(th, numa);
    event_signal(Threads.init_event);
    return nullptr;
  }
  std::atomic_ref<uint8_t>(th->reset_calls).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  th->exit = false;
  th->calls_count = 0;
  th->max_ply = 0;
  th->wake_event = wake;
  th->done_event = done;

  Threads.pos[idx] = th;
  event_signal(Threads.init_event);

  while (true) {
    event_wait(th->wake_event);
    if (th->exit) break;
    if (pool_job)
      pool_job(idx, Threads.num_threads);
    else if (idx > 0)
      thread_search(th);
    else
      mainthread_search(th);  // marks the search finished before its bestmove line
    event_signal(th->done_event);
  }
  return nullptr;
}

bool thread_create(int idx, bool numa) {
  create_numa = numa;
  Threads.pos[idx] = nullptr;
  PlatformThread t;
  if (!thread_start(&t, thread_init, (void *)(intptr_t)idx)) return false;
  event_wait(Threads.init_event);
  if (!Threads.pos[idx]) {
    thread_join(&t);
    return false;
  }
  Threads.pos[idx]->thread_handle = t;
  return true;
}

static void thread_destroy(SearchThread *th) {
  th->exit = true;
  event_signal(th->wake_event);
  thread_join(&th->thread_handle);
  event_destroy(th->wake_event);
  event_destroy(th->done_event);
  search_thread_delete(th, thread_numa_memory[th->thread_idx]);
}

void threads_set_number(int n, bool numa) {
  n = std::clamp(n, 0, (int)MAX_THREADS);
  while (Threads.num_threads < n) {
    Threads.num_threads++;
    if (!thread_create(Threads.num_threads - 1, numa)) {
      Threads.num_threads--;
      break;
    }
  }
  if (Threads.num_threads < n) {
    // Without its main thread the pool cannot search at all.
    if (!Threads.num_threads) {
      fprintf(stderr, "Failed to create a search thread.\n");
      exit(1);
    }
    out_printf_locked(
        "info string Only %d of the %d search threads asked for could be created (the system "
        "refused more); searching with %d.\n",
        Threads.num_threads, n, Threads.num_threads);
  }
  while (Threads.num_threads > n) {
    Threads.num_threads--;
    thread_destroy(Threads.pos[Threads.num_threads]);
    Threads.pos[Threads.num_threads] = nullptr;
    // A thread's own table goes with it: a pool made smaller keeps no
    // memory for the threads it no longer has.
    const int idx = Threads.num_threads;
    if (HistoryPerThread && idx < num_cmh_tables && cmh_tables[idx]) {
      table_free(cmh_tables[idx], sizeof(CounterMoveHistory), cmh_numa_memory);
      cmh_tables[idx] = nullptr;
    }
  }
  if (n == 0) {
    for (int i = 0; i < num_cmh_tables; i++)
      if (cmh_tables[i]) table_free(cmh_tables[i], sizeof(CounterMoveHistory), cmh_numa_memory);
    free(cmh_tables);
    cmh_tables = nullptr;
    num_cmh_tables = 0;
    Signals.searching = 0;
  }
}

// Each thread clears its own tables, all at once.
static void clear_thread_history(int idx, int) {
  Histories *h = &Threads.pos[idx]->hist;
  history_clear(h);
  if (HistoryPerThread) cmh_clear(h->counter_move_history);
}

void threads_clear_history(void) {
  if (!HistoryPerThread)
    for (int i = 0; i < num_cmh_tables; i++) cmh_clear(cmh_tables[i]);
  threads_run(clear_thread_history);
}

void threads_run(void (*job)(int idx, int count)) {
  pool_job = job;
  for (int i = 0; i < Threads.num_threads; i++) event_signal(Threads.pos[i]->wake_event);
  for (int i = 0; i < Threads.num_threads; i++) event_wait(Threads.pos[i]->done_event);
  pool_job = nullptr;
}

void start_thinking(Pos *pos, const SearchJob *asked) {
  SearchThread *main = main_thread();
  if (Signals.searching) thread_wait_for_search_finished(main);
  // No thread reads the record now: the new search's asked part goes in.
  SearchJob *job = &Threads.job;
  job->limits = asked->limits;
  job->settings = asked->settings;
  job->tb_settings = asked->tb_settings;
  const LimitsType &limits = job->limits;

  Signals.stop.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  Signals.stop_on_ponderhit.store(0, std::memory_order_relaxed);
  Signals.stop_asked.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);

  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(pos, list);
  int count = (int)(end - list);

  // "searchmoves" keeps the listed legal moves, in generation order; a list
  // without any legal move is no restriction at all.
  if (limits.searchmoves_count > 0) {
    int kept = 0;
    for (int i = 0; i < count; i++) {
      bool listed = false;
      for (int j = 0; j < limits.searchmoves_count && !listed; j++)
        listed = limits.searchmoves[j] == list[i].move;
      if (listed) list[kept++] = list[i];
    }
    if (kept) count = kept;
  }

  // Tablebase settings of this search; ranks the root moves when the tables cover them.
  TB_rank_root_moves(pos, &job->tb_settings, &job->tb, list, count);

  // Game history for repetition detection, within the thread's stack.
  const int k = std::min(std::max(5, (int)pos->state->reversible_plies), (int)HISTORY_PLIES);
  for (int i = 0; i < Threads.num_threads; i++) {
    SearchThread *th = Threads.pos[i];
    th->max_ply = 0;
    th->root_depth = 0;
    th->tb_hits = 0;
    th->nodes = 0;
    // Each search polls from the same count as a new thread's first one: a
    // count left by the last search would move its node-limit stop.
    std::atomic_ref<uint8_t>(th->reset_calls).store(0, std::memory_order_relaxed);
    th->calls_count = 0;

    RootMoves *rms = th->root_moves;
    rms->size = count;
    for (int j = 0; j < count; j++) {
      RootMove *rm = &rms->move[j];
      rm->score = rm->previous_score = -INFINITE_VALUE;
      rm->tb_rank = list[j].value;
      rm->pv[0] = list[j].move;
      rm->pv_size = 1;
    }

    // The board whole, then the copied part of the states it looks back on.
    th->pos = *pos;
    for (int j = 0; j <= k; j++) {
      State *s = &th->state_stack[j];
      memcpy((void *)s, (const void *)(pos->state - k + j), STATE_COPY_SIZE);
      // Older states may carry counts from before the front end's roll-back:
      // no look-back window may reach below the copied history.
      if (s->reversible_plies > j) s->reversible_plies = (uint8_t)j;
    }
    th->pos.state = th->state_stack + k;
    th->state_stack[k - 1].end_moves = th->move_buffer;
    pos_set_check_info(&th->pos);
  }

  if (job->tb.root_in_tb) main->tb_hits = (uint64_t)count;

  Signals.finished.store(0, std::memory_order_relaxed);
  Signals.searching = 1;
  event_signal(main->wake_event);
}
