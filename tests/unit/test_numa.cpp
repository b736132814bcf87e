// NUMA placement over topology records.
#include <gtest/gtest.h>

#include <vector>

#include "threads/numa.h"

namespace {
// Checks which node a thread index is given, and how the growable node list and the processor sets
// behave. The topologies are built by hand, not read from the machine: make_topology numbers its
// nodes from 0 and fills in core counts alone, leaving the processor sets empty. Its caller owns
// the result and must pass it to topology_free.
Topology make_topology(const std::vector<int> &cores_per_node) {
  Topology t{};
  for (size_t n = 0; n < cores_per_node.size(); n++)
    topology_add_node(&t, (int)n)->physical_cores = cores_per_node[n];
  return t;
}
}  // namespace

TEST(Numa, ThreadsFillPhysicalCoresNodeByNodeThenRoundRobin) {
  struct Case {
    // With cores 2, 1 and 3, threads 0 and 1 fill node 0, thread 2 node 1 and threads 3 to 5 node
    // 2. Thread 6 finds no core left and starts the round again at node 0.
    std::vector<int> cores;
    std::vector<int> nodes;  // node of thread 0, 1, ...
  } cases[] = {
      {{4, 4}, {0, 0, 0, 0, 1, 1, 1, 1, 0, 1}},
      {{1}, {0, 0, 0}},
      {{2, 1, 3}, {0, 0, 1, 2, 2, 2, 0, 1, 2, 0}},
      {{0, 2}, {1, 1, 0, 1, 0}},  // a node without counted cores only gets round-robin threads
      {{0, 0}, {0, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    Topology t = make_topology(c.cores);
    for (size_t idx = 0; idx < c.nodes.size(); idx++)
      EXPECT_EQ(numa_node_of_thread(&t, (int)idx), c.nodes[idx])
          << "thread " << idx << " on " << c.cores.size() << " nodes";
    topology_free(&t);
  }
}

TEST(Numa, NodeListGrowsPastItsFirstRoom) {
  Topology t{};
  for (int n = 0; n < 40; n++) ASSERT_NE(topology_add_node(&t, 100 + n), nullptr);
  EXPECT_EQ(t.num_nodes, 40);
  EXPECT_EQ(t.node[39].system_number, 139);
  EXPECT_EQ(cpuset_count(&t.node[39].cpus), 0);
  EXPECT_EQ(t.node[39].physical_cores, 0);
  topology_free(&t);
  EXPECT_EQ(t.num_nodes, 0);
}

TEST(Numa, ProcessorSetsHoldGroupMasks) {
  CpuSet s{};
  cpuset_add(&s, 3);
  cpuset_add(&s, 64 + 5);             // group 1, processor 5
  cpuset_add(&s, TOPOLOGY_MAX_CPUS);  // beyond the set: ignored
  EXPECT_EQ(cpuset_count(&s), 2);
  // Processor 69 is 64 + 5, so it is bit 5 in the mask of group 1.
  EXPECT_TRUE(cpuset_has(&s, 69));
  EXPECT_FALSE(cpuset_has(&s, 4));
  EXPECT_EQ(cpuset_group_mask(&s, 0), uint64_t(1) << 3);
  EXPECT_EQ(cpuset_group_mask(&s, 1), uint64_t(1) << 5);
  CpuSet other{};
  cpuset_add(&other, 4);
  EXPECT_FALSE(cpuset_intersects(&s, &other));
  cpuset_add(&other, 69);
  EXPECT_TRUE(cpuset_intersects(&s, &other));
}
