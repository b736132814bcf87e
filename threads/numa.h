// NUMA: the machine's nodes, the node of each search thread, its binding, and
// memory local to the thread's node.
#pragma once

#include <cstddef>

#include "platform/topology.h"

// The node (index into t->node) of search thread idx: the physical cores are
// filled node by node, then further threads are dealt round-robin.
int numa_node_of_thread(const Topology *t, int idx);
