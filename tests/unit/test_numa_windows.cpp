// The Windows NUMA layer on the machine it runs on (under wine in make test):
// the system's own processor-information buffer, binding and node pages.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/topology_lpi.h"

namespace {
// Asks twice, as the API requires: the first call has no buffer, so it must fail and leave the
// needed length in len. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::vector<uint8_t> system_buffer(void) {
  DWORD len = 0;
  EXPECT_FALSE(GetLogicalProcessorInformationEx(RelationAll, nullptr, &len));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buf(len);
  EXPECT_TRUE(GetLogicalProcessorInformationEx(
      RelationAll, (PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)buf.data(), &len));
  buf.resize(len);
  return buf;
}

// Frees the topology in its destructor, so a failed ASSERT, which returns from the test at once,
// does not leak it.
struct TopologyHolder {
  Topology t{};
  ~TopologyHolder() { topology_free(&t); }
};
}  // namespace

TEST(NumaWindows, ParserAgreesWithTheSystemStructures) {
  std::vector<uint8_t> buf = system_buffer();
  // The same walk through the header's own structures.
  int nodes = 0, cores = 0;
  // Records vary in length, so the walk must step by each record's own Size; a fixed stride would
  // land inside a record.
  for (size_t off = 0; off < buf.size();) {
    auto *r = (PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)(buf.data() + off);
    // A node with an empty mask has no processors and is left out of the expected count.
    if (r->Relationship == RelationNumaNode && r->NumaNode.GroupMask.Mask) nodes++;
    if (r->Relationship == RelationProcessorCore) cores++;
    off += r->Size;
  }
  TopologyHolder h;
  ASSERT_EQ(topology_from_lpi_ex(buf.data(), buf.size(), nullptr, &h.t), LPI_OK);
  ASSERT_GE(nodes, 1);
  EXPECT_EQ(h.t.num_nodes, nodes);
  int counted = 0;
  for (int n = 0; n < h.t.num_nodes; n++) {
    // A physical core has one or more logical processors, so the set can be larger than the core
    // count but not smaller.
    EXPECT_GE(cpuset_count(&h.t.node[n].cpus), h.t.node[n].physical_cores);
    counted += h.t.node[n].physical_cores;
  }
  EXPECT_EQ(counted, cores);
}

TEST(NumaWindows, LegacyQueryFindsTheSameNodes) {
  DWORD len = 0;
  GetLogicalProcessorInformation(nullptr, &len);
  std::vector<uint8_t> legacy(len);
  ASSERT_TRUE(
      GetLogicalProcessorInformation((PSYSTEM_LOGICAL_PROCESSOR_INFORMATION)legacy.data(), &len));
  std::vector<uint8_t> ex = system_buffer();
  TopologyHolder a, b;
  ASSERT_EQ(topology_from_lpi(legacy.data(), len, nullptr, &a.t), LPI_OK);
  ASSERT_EQ(topology_from_lpi_ex(ex.data(), ex.size(), nullptr, &b.t), LPI_OK);
  ASSERT_EQ(a.t.num_nodes, b.t.num_nodes);
  for (int n = 0; n < a.t.num_nodes; n++) {
    EXPECT_EQ(a.t.node[n].system_number, b.t.node[n].system_number);
    // The older query describes only one processor group, so core counts are compared just for
    // nodes in group 0.
    if (b.t.node[n].group == 0) {
      EXPECT_EQ(a.t.node[n].physical_cores, b.t.node[n].physical_cores);
    }
  }
}

// Binding runs on a thread of its own, so a successful bind does not narrow the affinity of the
// test runner.
TEST(NumaWindows, DetectedNodesBindAThread) {
  TopologyHolder h;
  topology_detect(&h.t);
  ASSERT_GE(h.t.num_nodes, 1);
  EXPECT_TRUE(h.t.has_groups);
  struct Arg {
    const Topology *t;
    int rc;
    GROUP_AFFINITY after;
  } arg{&h.t, -1, {}};
  PlatformThread th;
  ASSERT_TRUE(thread_start(
      &th,
      [](void *p) -> void * {
        Arg *a = (Arg *)p;
        a->rc = thread_bind_node(a->t, 0);
        // Read inside the thread, because GetCurrentThread() means whichever thread calls it.
        GetThreadGroupAffinity(GetCurrentThread(), &a->after);
        return nullptr;
      },
      &arg));
  thread_join(&th);
  EXPECT_EQ(arg.rc, 0);
  EXPECT_EQ(arg.after.Group, h.t.node[0].group);
  EXPECT_EQ((uint64_t)arg.after.Mask, cpuset_group_mask(&h.t.node[0].cpus, h.t.node[0].group));
  // A node the record does not have is refused, not bound.
  EXPECT_NE(thread_bind_node(&h.t, h.t.num_nodes), 0);
}

TEST(NumaWindows, NodePagesAreZeroFilled) {
  // 327697 bytes: 80 pages of 4096 and 17 bytes more, so the end falls inside a page.
  const size_t size = 5 * 65536 + 17;
  unsigned char *p = (unsigned char *)node_pages_alloc(size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 4096, 0u);
  for (size_t i = 0; i < size; i += 511) ASSERT_EQ(p[i], 0);
  p[size - 1] = 1;
  node_pages_free(p, size);
  EXPECT_EQ(node_pages_alloc(0), nullptr);
}
