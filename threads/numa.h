// NUMA: the machine's nodes, the node of each search thread, its binding, and
// memory local to the thread's node.
#pragma once

#include <cstddef>

#include "platform/topology.h"

// Filled once at start-up by numa_init; numa_avail is 1 with two or more nodes.
extern Topology numa_topology;
extern int numa_avail;

// Start-up, before the first search thread: reads the topology (a failure
// ends the process). Shutdown releases it.
void numa_init(void);
void numa_shutdown(void);

// The node (index into t->node) of search thread idx: the physical cores are
// filled node by node, then further threads are dealt round-robin.
int numa_node_of_thread(const Topology *t, int idx);

// Binds the calling search thread idx to its node, printing the binding line
// (and the system's error code when binding fails); returns the node.
int numa_bind_thread(int idx);

// Zero-filled memory on the calling thread's node; null when memory runs out.
void *numa_alloc(size_t size);
void numa_free(void *p, size_t size);

// Spreads a block that every node's threads share over all nodes' memory.
void numa_interleave(void *p, size_t size);
