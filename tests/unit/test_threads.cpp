// Search-thread records and tables: where they are placed in memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "threads/thread.h"

// Each thread writes its record and tables at every node: none may share a
// cache line with another thread's, whatever the heap puts next to them.
TEST(ThreadTables, EachStartsOnACacheLineOfItsOwn) {
  static_assert(sizeof(SearchThread) % 64 == 0, "the record fills whole lines");
  SearchThread *th[3];
  for (int i = 0; i < 3; i++) th[i] = search_thread_new(i, false, nullptr);
  for (const SearchThread *t : th) {
    const void *tables[] = {t,
                            t->eval.pawn_table,
                            t->eval.material_table,
                            t->eval.accumulators,
                            t->hist.piece_to_history,
                            t->hist.counter_move_table,
                            t->hist.from_to_history,
                            t->root_moves,
                            t->state_stack,
                            t->move_buffer};
    for (size_t i = 0; i < sizeof(tables) / sizeof(tables[0]); i++)
      EXPECT_EQ((uintptr_t)tables[i] % 64, 0u) << "thread " << t->thread_idx << ", table " << i;
  }
  for (SearchThread *t : th) search_thread_delete(t, false);
}
