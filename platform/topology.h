// Processor topology: the NUMA nodes that own processors, the processors of
// each node and its number of physical cores; thread binding and memory
// placed on a node. The record is the same on every system; each system's
// file (platform/*_linux.cpp, platform/*_windows.cpp) fills and uses it.
#pragma once

#include <cstddef>
#include <cstdint>

// Logical processor p is bit p % 64 of word p / 64. On Windows a word is the
// affinity mask of one processor group (processor = 64 * group + bit), so a
// set holds up to 64 groups; on Linux the words are the kernel's CPU numbers.
enum { TOPOLOGY_MAX_CPUS = 4096, CPUSET_WORDS = TOPOLOGY_MAX_CPUS / 64 };

struct CpuSet {
  uint64_t word[CPUSET_WORDS];
};

static inline void cpuset_add(CpuSet *s, int cpu) {
  if (cpu >= 0 && cpu < TOPOLOGY_MAX_CPUS) s->word[cpu / 64] |= uint64_t(1) << (cpu % 64);
}
static inline bool cpuset_has(const CpuSet *s, int cpu) {
  return cpu >= 0 && cpu < TOPOLOGY_MAX_CPUS && ((s->word[cpu / 64] >> (cpu % 64)) & 1);
}
static inline int cpuset_count(const CpuSet *s) {
  int n = 0;
  for (int i = 0; i < CPUSET_WORDS; i++) n += __builtin_popcountll(s->word[i]);
  return n;
}
static inline bool cpuset_intersects(const CpuSet *a, const CpuSet *b) {
  for (int i = 0; i < CPUSET_WORDS; i++)
    if (a->word[i] & b->word[i]) return true;
  return false;
}
// Affinity mask of one processor group.
static inline uint64_t cpuset_group_mask(const CpuSet *s, int group) {
  return group >= 0 && group < CPUSET_WORDS ? s->word[group] : 0;
}

struct TopologyNode {
  int system_number;   // the system's number of the node
  int group;           // processor group of the node (Windows extended query), else 0
  CpuSet cpus;         // the node's logical processors
  int physical_cores;  // hyper-threads of one core count once
};

struct Topology {
  TopologyNode *node;  // num_nodes entries, in the system's order; room grows by 16
  int num_nodes;
  int capacity;
  bool has_groups;  // processor groups are known (Windows extended query)
};

// Appends a node with no processors and no cores; null when memory runs out.
TopologyNode *topology_add_node(Topology *t, int system_number);
void topology_free(Topology *t);

// Start-up: fills t with this machine's nodes that own processors. A machine
// that shows no NUMA information counts as one node. A topology that cannot
// be read where it must exist writes a message to the error stream and ends
// the process with status 1.
void topology_detect(Topology *t);

// Binds the calling thread to the processors of t->node[node]; returns 0, or
// the system's error code when the system refuses (the thread stays unbound).
int thread_bind_node(const Topology *t, int node);

// Zero-filled, page-aligned memory, preferably on the NUMA node of the
// processor the caller runs on; null when the system refuses.
void *node_pages_alloc(size_t size);
void node_pages_free(void *p, size_t size);

// Spreads the not yet touched pages of a block that the threads of every node
// use (the transposition table) round-robin over the nodes of t, so that no
// node's memory serves all of them. Best effort: a refusal changes nothing.
void pages_interleave(void *p, size_t size, const Topology *t);
