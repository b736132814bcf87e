// Thread pool: creation, idle loop, resizing, and the start of a search.
#include "threads/thread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/material.h"
#include "eval/nnue.h"
#include "eval/pawns.h"
#include "moves/movegen.h"
#include "moves/movepick.h"
#include "search/output.h"
#include "search/search.h"
#include "tablebases/tbprobe.h"
#include "threads/numa.h"
#include "search/limits.h"
#include "threads/control.h"

// Counter-move history, one table per NUMA node (node 0 while binding is off).
static CounterMoveHistory **cmh_tables;
static int num_cmh_tables;

// Whether the memory of each thread slot and of the counter-move history
// tables came from numa_alloc, so that it is released the same way.
static bool thread_numa_memory[MAX_THREADS];
static bool cmh_numa_memory;

// Move-buffer entries per thread: room for the deepest line of full move lists.
static const size_t ThreadMoveBufferSize = std::max<size_t>(10000, MOVE_BUFFER_SIZE);

static void *checked(void *p) {
  if (!p) {
    fprintf(stderr, "Failed to allocate the tables of a search thread.\n");
    exit(1);
  }
  return p;
}

// Zero-filled table of a search thread: node-local while NUMA binding is on.
static void *table_alloc(size_t size, bool numa) {
  return checked(numa ? numa_alloc(size) : calloc(1, size));
}

static void table_free(void *p, size_t size, bool numa) {
  if (numa)
    numa_free(p, size);
  else
    free(p);
}

static const size_t PawnTableBytes = PAWN_TABLE_SIZE * sizeof(PawnEntry);
static const size_t MaterialTableBytes = MATERIAL_TABLE_SIZE * sizeof(MaterialEntry);
static const size_t StateStackBytes = THREAD_STATE_STACK_SIZE * sizeof(State);
static const size_t MoveBufferBytes = ThreadMoveBufferSize * sizeof(ExtMove);
static const size_t AccumulatorBytes = THREAD_STATE_STACK_SIZE * sizeof(NnueAccumulator);

static void *thread_init(void *arg) {
  const int idx = (int)(intptr_t)arg;
  const bool numa = settings.numa_enabled != 0;
  const int node = numa ? numa_bind_thread(idx) : 0;

  if (node >= num_cmh_tables) {
    const int grown = node + 16;
    cmh_tables = (CounterMoveHistory **)checked(realloc(cmh_tables, grown * sizeof(*cmh_tables)));
    for (int i = num_cmh_tables; i < grown; i++) cmh_tables[i] = nullptr;
    num_cmh_tables = grown;
  }
  if (!cmh_tables[node]) {
    cmh_tables[node] = (CounterMoveHistory *)table_alloc(sizeof(CounterMoveHistory), numa);
    cmh_numa_memory = numa;
  }

  thread_numa_memory[idx] = numa;
  Pos *pos = new (table_alloc(sizeof(Pos), numa)) Pos();
  pos->pawn_table = (PawnEntry *)table_alloc(PawnTableBytes, numa);
  pos->material_table = (MaterialEntry *)table_alloc(MaterialTableBytes, numa);
  pos->piece_to_history = (PieceToHistory *)table_alloc(sizeof(PieceToHistory), numa);
  pos->counter_move_table = (CounterMoveTable *)table_alloc(sizeof(CounterMoveTable), numa);
  pos->from_to_history = (FromToHistory *)table_alloc(sizeof(FromToHistory), numa);
  pos->root_moves = (RootMoves *)table_alloc(sizeof(RootMoves), numa);
  pos->state_stack = (State *)table_alloc(StateStackBytes, numa);
  pos->move_buffer = (ExtMove *)table_alloc(MoveBufferBytes, numa);
  pos->accumulators = (NnueAccumulator *)table_alloc(AccumulatorBytes, numa);

  pos->thread_idx = idx;
  pos->counter_move_history = cmh_tables[node];
  std::atomic_ref<uint8_t>(pos->reset_calls).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  pos->exit = false;
  pos->calls_count = 0;
  pos->max_ply = 0;
  pos->wake_event = event_create();
  pos->done_event = event_create();

  Threads.pos[idx] = pos;
  event_signal(Threads.init_event);

  while (true) {
    event_wait(pos->wake_event);
    if (pos->exit) break;
    if (idx > 0)
      thread_search(pos);
    else
      mainthread_search(pos);  // marks the search finished before its bestmove line
    event_signal(pos->done_event);
  }
  return nullptr;
}

void thread_create(int idx) {
  PlatformThread t;
  if (!thread_start(&t, thread_init, (void *)(intptr_t)idx)) {
    fprintf(stderr, "Failed to create a search thread.\n");
    exit(1);
  }
  event_wait(Threads.init_event);
  Threads.pos[idx]->thread_handle = t;
}

static void thread_destroy(Pos *pos) {
  pos->exit = true;
  event_signal(pos->wake_event);
  thread_join(&pos->thread_handle);
  event_destroy(pos->wake_event);
  event_destroy(pos->done_event);
  const bool numa = thread_numa_memory[pos->thread_idx];
  table_free(pos->pawn_table, PawnTableBytes, numa);
  table_free(pos->material_table, MaterialTableBytes, numa);
  table_free(pos->piece_to_history, sizeof(PieceToHistory), numa);
  table_free(pos->counter_move_table, sizeof(CounterMoveTable), numa);
  table_free(pos->from_to_history, sizeof(FromToHistory), numa);
  table_free(pos->root_moves, sizeof(RootMoves), numa);
  table_free(pos->state_stack, StateStackBytes, numa);
  table_free(pos->move_buffer, MoveBufferBytes, numa);
  table_free(pos->accumulators, AccumulatorBytes, numa);
  pos->~Pos();
  table_free(pos, sizeof(Pos), numa);
}

void threads_set_number(int n) {
  n = std::clamp(n, 0, (int)MAX_THREADS);
  while (Threads.num_threads < n) {
    Threads.num_threads++;
    thread_create(Threads.num_threads - 1);
  }
  while (Threads.num_threads > n) {
    Threads.num_threads--;
    thread_destroy(Threads.pos[Threads.num_threads]);
    Threads.pos[Threads.num_threads] = nullptr;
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

void threads_clear_history(void) {
  for (int i = 0; i < num_cmh_tables; i++) cmh_clear(cmh_tables[i]);
  for (int i = 0; i < Threads.num_threads; i++) history_clear(Threads.pos[i]);
}

void thread_wait_for_search_finished(Pos *pos) {
  event_wait(pos->done_event);
  if (pos->thread_idx == 0) Signals.searching = 0;
}

void start_thinking(Pos *pos) {
  Pos *main = main_thread();
  if (Signals.searching) thread_wait_for_search_finished(main);

  Signals.stop.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  Signals.stop_on_ponderhit.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);

  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(pos, list);
  int count = (int)(end - list);

  // "searchmoves" keeps the listed legal moves, in generation order; a list
  // without any legal move is no restriction at all.
  if (Limits.searchmoves_count > 0) {
    int kept = 0;
    for (int i = 0; i < count; i++) {
      bool listed = false;
      for (int j = 0; j < Limits.searchmoves_count && !listed; j++)
        listed = Limits.searchmoves[j] == list[i].move;
      if (listed) list[kept++] = list[i];
    }
    if (kept) count = kept;
  }

  // Tablebase settings of this search; ranks the root moves when the tables cover them.
  TB_rank_root_moves(pos, list, count);

  // Game history for repetition detection, within the thread's stack.
  const int k = std::min(std::max(5, (int)pos->state->reversible_plies), 100);
  for (int i = 0; i < Threads.num_threads; i++) {
    Pos *p = Threads.pos[i];
    p->max_ply = 0;
    p->root_depth = 0;
    p->tb_hits = 0;
    p->nodes = 0;

    RootMoves *rms = p->root_moves;
    rms->size = count;
    for (int j = 0; j < count; j++) {
      RootMove *rm = &rms->move[j];
      rm->score = rm->previous_score = -INFINITE_VALUE;
      rm->tb_rank = list[j].value;
      rm->pv[0] = list[j].move;
      rm->pv_size = 1;
    }

    memcpy((void *)p, (const void *)pos, POS_BOARD_SIZE);
    for (int j = 0; j <= k; j++) {
      State *s = &p->state_stack[j];
      memcpy((void *)s, (const void *)(pos->state - k + j), STATE_COPY_SIZE);
      // Older states may carry counts from before the front end's roll-back:
      // no look-back window may reach below the copied history.
      if (s->reversible_plies > j) s->reversible_plies = (uint8_t)j;
    }
    p->state = p->state_stack + k;
    p->state_stack[k - 1].end_moves = p->move_buffer;
    pos_set_check_info(p);
  }

  if (TB_RootInTB) main->tb_hits = (uint64_t)count;

  Signals.finished.store(0, std::memory_order_relaxed);
  Signals.searching = 1;
  event_signal(main->wake_event);
}
