// Thread placement on NUMA nodes.
#include "threads/numa.h"

int numa_node_of_thread(const Topology *t, int idx) {
  if (t->num_nodes <= 0) return 0;
  int total = 0;
  for (int n = 0; n < t->num_nodes; n++) {
    if (idx - total < t->node[n].physical_cores) return n;
    total += t->node[n].physical_cores;
  }
  return (idx - total) % t->num_nodes;
}
