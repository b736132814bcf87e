// Thread placement on NUMA nodes and node-local memory.
#include "threads/numa.h"

#include <cstdio>

#include "platform/io.h"
#include "threads/thread.h"

// Maps a thread index to a node by core counts, binds the calling thread there, and hands memory
// requests to the platform layer. Binding and interleaving read the topology that numa_init fills,
// so it must run first.
Topology numa_topology;
int numa_avail;

void numa_init(void) {
  topology_detect(&numa_topology);
  numa_avail = numa_topology.num_nodes >= 2;
}

void numa_shutdown(void) {
  topology_free(&numa_topology);
  numa_avail = 0;
}

int numa_node_of_thread(const Topology *t, int idx) {
  // Without nodes the modulo below would divide by zero.
  if (t->num_nodes <= 0) return 0;
  int total = 0;
  for (int n = 0; n < t->num_nodes; n++) {
    if (idx - total < t->node[n].physical_cores) return n;
    total += t->node[n].physical_cores;
  }
  // With two nodes of 4 cores, idx 5 lands on node 1 above; idx 8 and 9 get here with total 8 and
  // go to nodes 0 and 1.
  return (idx - total) % t->num_nodes;
}

int numa_bind_thread(int idx) {
  const Topology *t = &numa_topology;
  const int node = numa_node_of_thread(t, idx);
  if (t->has_groups)
    out_printf_locked("info string Binding thread %d to node %d in group %d.\n", idx,
                      t->node[node].system_number, t->node[node].group);
  else
    out_printf_locked("info string Binding thread %d to node %d.\n", idx, node);
  // Failure is only reported: the caller still gets the node and picks its shared history table by
  // it.
  const int err = thread_bind_node(t, node);
  if (err) out_printf_locked("info string error code = %d\n", err);
  return node;
}

void *numa_alloc(size_t size) { return node_pages_alloc(size); }

void numa_free(void *p, size_t size) { node_pages_free(p, size); }

void numa_interleave(void *p, size_t size) { pages_interleave(p, size, &numa_topology); }
