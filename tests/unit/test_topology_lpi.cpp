// The Windows processor-information buffers, built here byte by byte as the
// system lays them out, read into topology records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/topology_lpi.h"
#include "threads/numa.h"

namespace {
// A buffer as GetLogicalProcessorInformationEx(RelationAll) returns it.
struct ExBuffer {
  uint8_t bytes[4096] = {};
  size_t size = 0;

  uint8_t *record(uint32_t relation, uint32_t record_size) {
    uint8_t *r = bytes + size;
    size += record_size;
    EXPECT_LE(size, sizeof bytes);
    memcpy(r, &relation, 4);
    memcpy(r + 4, &record_size, 4);
    return r;
  }
  static void affinity(uint8_t *at, uint64_t mask, uint16_t group) {
    memcpy(at, &mask, 8);
    memcpy(at + 8, &group, 2);
  }
  // PROCESSOR_RELATIONSHIP: flags at 0 (1 = hyper-threaded), group count at
  // 22, group affinities from 24.
  void core(uint64_t mask, uint16_t group = 0) {
    uint8_t *r = record(0, 48);
    r[8] = 1;
    uint16_t one = 1;
    memcpy(r + 8 + 22, &one, 2);
    affinity(r + 8 + 24, mask, group);
  }
  void package(uint64_t mask, uint16_t group = 0) {
    uint8_t *r = record(3, 48);
    uint16_t one = 1;
    memcpy(r + 8 + 22, &one, 2);
    affinity(r + 8 + 24, mask, group);
  }
  // CACHE_RELATIONSHIP: level, associativity, line size, size, type, group
  // affinity at 32.
  void cache(uint8_t level, uint64_t mask, uint16_t group = 0) {
    uint8_t *r = record(2, 56);
    r[8] = level;
    r[9] = 8;
    uint16_t line = 64;
    memcpy(r + 10, &line, 2);
    uint16_t one = 1;
    memcpy(r + 8 + 30, &one, 2);
    affinity(r + 8 + 32, mask, group);
  }
  // NUMA_NODE_RELATIONSHIP: node number at 0, group count at 22, group
  // affinity at 24.
  void node(uint32_t number, uint64_t mask, uint16_t group = 0) {
    uint8_t *r = record(1, 48);
    memcpy(r + 8, &number, 4);
    uint16_t one = 1;
    memcpy(r + 8 + 22, &one, 2);
    affinity(r + 8 + 24, mask, group);
  }
  // GROUP_RELATIONSHIP with one active group of n processors.
  void group(uint8_t n, uint64_t mask) {
    uint8_t *r = record(4, 80);
    uint16_t one = 1;
    memcpy(r + 8, &one, 2);
    memcpy(r + 10, &one, 2);
    r[8 + 24] = n;
    r[8 + 25] = n;
    memcpy(r + 8 + 24 + 40, &mask, 8);
  }
};

// Two sockets, each one node of 4 hyper-threaded cores: processors 0-7 on
// node 0, 8-15 on node 1; cores and their caches first, as Windows lists them.
ExBuffer two_node_machine() {
  ExBuffer b;
  for (int c = 0; c < 8; c++) {
    const uint64_t mask = uint64_t(3) << (2 * c);
    b.core(mask);
    b.cache(1, mask);
    b.cache(1, mask);
    b.cache(2, mask);
    if (c % 4 == 3) b.cache(3, uint64_t(0xFF) << (8 * (c / 4)));
  }
  b.package(0x00FF);
  b.package(0xFF00);
  b.node(0, 0x00FF);
  b.node(1, 0xFF00);
  b.group(16, 0xFFFF);
  return b;
}

struct TopologyHolder {
  Topology t{};
  ~TopologyHolder() { topology_free(&t); }
};
}  // namespace

TEST(TopologyLpi, TwoNodeMachineDealsTenThreadsOverFourCoresEach) {
  ExBuffer b = two_node_machine();
  TopologyHolder h;
  ASSERT_EQ(topology_from_lpi_ex(b.bytes, b.size, nullptr, &h.t), LPI_OK);
  ASSERT_EQ(h.t.num_nodes, 2);
  EXPECT_TRUE(h.t.has_groups);
  for (int n = 0; n < 2; n++) {
    EXPECT_EQ(h.t.node[n].system_number, n);
    EXPECT_EQ(h.t.node[n].group, 0);
    EXPECT_EQ(cpuset_group_mask(&h.t.node[n].cpus, 0), uint64_t(0xFF) << (8 * n));
    EXPECT_EQ(cpuset_count(&h.t.node[n].cpus), 8);
    EXPECT_EQ(h.t.node[n].physical_cores, 4);
  }
  const int expected[10] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 1};
  for (int idx = 0; idx < 10; idx++)
    EXPECT_EQ(numa_node_of_thread(&h.t, idx), expected[idx]) << idx;
}

TEST(TopologyLpi, ProcessAffinityLimitsTheNodes) {
  // The process may use processors 0-3 and 12-15 (as under start /affinity),
  // or only node 0's first four.
  struct Case {
    uint64_t allowed;
    int nodes;
    uint64_t masks[2];
    int cores[2];
  } cases[] = {
      {0xF00F, 2, {0x000F, 0xF000}, {2, 2}},
      {0x000F, 1, {0x000F, 0}, {2, 0}},
      {0x0101, 2, {0x0001, 0x0100}, {1, 1}},
  };
  for (const Case &c : cases) {
    ExBuffer b = two_node_machine();
    CpuSet allowed{};
    allowed.word[0] = c.allowed;
    TopologyHolder h;
    ASSERT_EQ(topology_from_lpi_ex(b.bytes, b.size, &allowed, &h.t), LPI_OK);
    ASSERT_EQ(h.t.num_nodes, c.nodes) << std::hex << c.allowed;
    for (int n = 0; n < c.nodes; n++) {
      EXPECT_EQ(cpuset_group_mask(&h.t.node[n].cpus, 0), c.masks[n]) << std::hex << c.allowed;
      EXPECT_EQ(h.t.node[n].physical_cores, c.cores[n]) << std::hex << c.allowed;
    }
  }
}

TEST(TopologyLpi, CoresCountOnlyInTheirOwnGroup) {
  // One node per processor group, both with mask 0xF: the same mask in
  // another group is other processors.
  ExBuffer b;
  b.node(0, 0xF, 0);
  b.node(3, 0xF, 1);
  b.core(0x3, 0);
  b.core(0xC, 0);
  b.core(0x1, 1);
  b.core(0x2, 1);
  b.core(0x4, 1);
  b.core(0x30, 1);  // outside node 3's mask
  TopologyHolder h;
  ASSERT_EQ(topology_from_lpi_ex(b.bytes, b.size, nullptr, &h.t), LPI_OK);
  ASSERT_EQ(h.t.num_nodes, 2);
  EXPECT_EQ(h.t.node[1].system_number, 3);
  EXPECT_EQ(h.t.node[1].group, 1);
  EXPECT_EQ(cpuset_group_mask(&h.t.node[1].cpus, 0), 0u);
  EXPECT_EQ(cpuset_group_mask(&h.t.node[1].cpus, 1), 0xFu);
  EXPECT_TRUE(cpuset_has(&h.t.node[1].cpus, 64));
  EXPECT_EQ(h.t.node[0].physical_cores, 2);
  EXPECT_EQ(h.t.node[1].physical_cores, 3);
}

TEST(TopologyLpi, WalkStopsAtBadRecordsAndSkipsNodesWithoutProcessors) {
  struct Case {
    const char *what;
    void (*damage)(ExBuffer &);
    size_t cut;  // bytes dropped from the end
    int nodes;
  } cases[] = {
      {"whole buffer", [](ExBuffer &) {}, 0, 2},
      {"last node cut short", [](ExBuffer &) {}, 1, 1},
      {"memory-only node", [](ExBuffer &b) { b.node(7, 0); }, 0, 2},
      {"zero-size record ends the walk",
       [](ExBuffer &b) {
         b.record(1, 8);
         uint32_t zero = 0;
         memcpy(&b.bytes[b.size - 4], &zero, 4);
         b.node(9, 0x1);
       },
       0, 2},
      {"oversized record ends the walk",
       [](ExBuffer &b) {
         b.record(1, 48);
         uint32_t huge = 1u << 30;
         memcpy(&b.bytes[b.size - 44], &huge, 4);
       },
       0, 2},
  };
  for (const Case &c : cases) {
    ExBuffer b;
    b.core(0x3);
    b.core(0xC);
    b.node(0, 0x3);
    b.node(1, 0xC);
    c.damage(b);
    TopologyHolder h;
    ASSERT_EQ(topology_from_lpi_ex(b.bytes, b.size - c.cut, nullptr, &h.t), LPI_OK) << c.what;
    EXPECT_EQ(h.t.num_nodes, c.nodes) << c.what;
    for (int n = 0; n < h.t.num_nodes; n++) EXPECT_EQ(h.t.node[n].physical_cores, 1) << c.what;
  }
}

TEST(TopologyLpi, EmptyBufferGivesNoNodes) {
  TopologyHolder h;
  EXPECT_EQ(topology_from_lpi_ex(nullptr, 0, nullptr, &h.t), LPI_OK);
  EXPECT_EQ(h.t.num_nodes, 0);
  EXPECT_EQ(topology_from_lpi(nullptr, 0, nullptr, &h.t), LPI_OK);
  EXPECT_EQ(h.t.num_nodes, 0);
}

TEST(TopologyLpi, LegacyBufferOfTwoNodes) {
  // SYSTEM_LOGICAL_PROCESSOR_INFORMATION: 32-byte records of mask,
  // relationship and body (node number first).
  std::vector<uint8_t> buf;
  auto record = [&](uint64_t mask, uint32_t relation, uint32_t body) {
    size_t off = buf.size();
    buf.resize(off + 32, 0);
    memcpy(&buf[off], &mask, 8);
    memcpy(&buf[off + 8], &relation, 4);
    memcpy(&buf[off + 16], &body, 4);
  };
  for (int c = 0; c < 8; c++) {
    record(uint64_t(3) << (2 * c), 0, 1);
    record(uint64_t(3) << (2 * c), 2, 0x01);  // a cache
  }
  record(0xFFFF, 3, 0);  // the package
  record(0x00FF, 1, 0);
  record(0xFF00, 1, 1);
  record(0, 1, 2);  // memory only
  TopologyHolder h;
  ASSERT_EQ(topology_from_lpi(buf.data(), buf.size(), nullptr, &h.t), LPI_OK);
  ASSERT_EQ(h.t.num_nodes, 2);
  EXPECT_FALSE(h.t.has_groups);
  for (int n = 0; n < 2; n++) {
    EXPECT_EQ(h.t.node[n].system_number, n);
    EXPECT_EQ(h.t.node[n].group, 0);
    EXPECT_EQ(cpuset_group_mask(&h.t.node[n].cpus, 0), uint64_t(0xFF) << (8 * n));
    EXPECT_EQ(h.t.node[n].physical_cores, 4);
  }
  const int expected[10] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 1};
  for (int idx = 0; idx < 10; idx++)
    EXPECT_EQ(numa_node_of_thread(&h.t, idx), expected[idx]) << idx;
  // Under an affinity of processors 8-11 only node 1 remains, with 2 cores.
  CpuSet allowed{};
  allowed.word[0] = 0x0F00;
  TopologyHolder limited;
  ASSERT_EQ(topology_from_lpi(buf.data(), buf.size(), &allowed, &limited.t), LPI_OK);
  ASSERT_EQ(limited.t.num_nodes, 1);
  EXPECT_EQ(limited.t.node[0].system_number, 1);
  EXPECT_EQ(limited.t.node[0].physical_cores, 2);
  // A partial record at the end is not read.
  TopologyHolder cut;
  ASSERT_EQ(topology_from_lpi(buf.data(), buf.size() - 32 - 1, nullptr, &cut.t), LPI_OK);
  EXPECT_EQ(cut.t.num_nodes, 1);
}
