// The topology record's bookkeeping, shared by every system.
#include "platform/topology.h"

#include <cstdlib>
#include <cstring>

// Grows and releases the node array. Growing may move it, so node pointers returned earlier go
// stale; when realloc fails, the old array and its counts stay as they were.
TopologyNode *topology_add_node(Topology *t, int system_number) {
  if (t->num_nodes == t->capacity) {
    const int grown = t->capacity + 16;
    TopologyNode *p = (TopologyNode *)realloc(t->node, (size_t)grown * sizeof(TopologyNode));
    if (!p) return nullptr;
    t->node = p;
    t->capacity = grown;
  }
  TopologyNode *n = &t->node[t->num_nodes++];
  memset((void *)n, 0, sizeof(*n));
  n->system_number = system_number;
  return n;
}

void topology_free(Topology *t) {
  free(t->node);
  // A null array with zero capacity lets the next add allocate afresh.
  t->node = nullptr;
  t->num_nodes = t->capacity = 0;
}
