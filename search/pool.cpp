// The records the search shares with the pool, and the counters summed over
// its threads.
#include "search/pool.h"

ThreadPool Threads = {
    {}, 0, nullptr, search_job_defaults(), {0, 0, 0.0, INFINITE_VALUE, {}, 0, SKILL_SEED_START}};
SignalsType Signals;

bool limits_ponder(const SearchJob *job) {
  // This atomic_ref binds only to a non-const object, hence the cast; the relaxed load orders no
  // other data.
  return std::atomic_ref<int32_t>(const_cast<int32_t &>(job->limits.ponder))
             .load(std::memory_order_relaxed) != 0;
}

uint64_t threads_nodes_searched(void) {
  uint64_t n = 0;
  // Threads may still be counting while their counters are read in turn, so the sum is no exact
  // snapshot.
  for (int i = 0; i < Threads.num_threads; i++) n += thread_nodes(Threads.pos[i]);
  return n;
}

uint64_t threads_tb_hits(void) {
  uint64_t n = 0;
  for (int i = 0; i < Threads.num_threads; i++)
    n += std::atomic_ref<uint64_t>(Threads.pos[i]->tb_hits).load(std::memory_order_relaxed);
  return n;
}

void thread_wait_for_search_finished(SearchThread *th) {
  event_wait(th->done_event);
  // Waiting for a helper leaves searching set; only the wait for thread 0 clears it.
  if (th->thread_idx == 0) Signals.searching = 0;
}
