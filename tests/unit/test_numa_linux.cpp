// The Linux topology reader over fake /sys trees, and processor binding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/numa_linux.h"
#include "threads/numa.h"
#include "uci/uci.h"

namespace fs = std::filesystem;

namespace {
// A fake /sys/devices/system under the test's temporary directory.
struct FakeTree {
  fs::path root;
  explicit FakeTree(const char *name) {
    // The process id keeps parallel runs apart; within one run, trees alive at the same time need
    // different names.
    root = fs::temp_directory_path() / ("oskel_numa_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~FakeTree() { fs::remove_all(root); }
  void file(const std::string &rel, const std::string &text) const {
    fs::create_directories((root / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the reader opens it.
    std::ofstream(root / rel) << text;
  }
  void node(int n, const std::string &cpulist) const {
    file("node/node" + std::to_string(n) + "/cpulist", cpulist);
  }
  // Writes the two ids that tell cores apart. Processors with the same package and core id are
  // threads of one core.
  void cpu(int c, int package, int core) const {
    const std::string dir = "cpu/cpu" + std::to_string(c) + "/topology/";
    file(dir + "physical_package_id", std::to_string(package) + "\n");
    file(dir + "core_id", std::to_string(core) + "\n");
  }
};

std::vector<int> cpus_of(const TopologyNode &n) {
  std::vector<int> v;
  for (int c = 0; c < TOPOLOGY_MAX_CPUS; c++)
    if (cpuset_has(&n.cpus, c)) v.push_back(c);
  return v;
}
}  // namespace

TEST(NumaLinux, CpulistText) {
  struct Case {
    const char *text;
    // False refuses the whole text, even where an earlier range was good, as in 0-3,x. Empty text
    // is accepted and gives an empty set.
    bool ok;
    std::vector<int> cpus;
  } cases[] = {
      {"0-3,8-11\n", true, {0, 1, 2, 3, 8, 9, 10, 11}},
      {"5\n", true, {5}},
      {"0,2,4-5", true, {0, 2, 4, 5}},
      {"\n", true, {}},
      {"", true, {}},
      {"4094-5000\n", true, {4094, 4095}},  // past the set's room: cut
      {"0-3,x\n", false, {}},
      {"3-1\n", false, {}},
      {"1,,2\n", false, {}},
      {"0-\n", false, {}},
      {"-1\n", false, {}},
      {"0 1\n", false, {}},
      {"0-7:2\n", false, {}},
      {"99999999999999999999\n", false, {}},
  };
  for (const Case &c : cases) {
    CpuSet set;
    EXPECT_EQ(cpulist_parse(c.text, &set), c.ok) << c.text;
    if (!c.ok) continue;
    std::vector<int> got;
    for (int cpu = 0; cpu < TOPOLOGY_MAX_CPUS; cpu++)
      if (cpuset_has(&set, cpu)) got.push_back(cpu);
    EXPECT_EQ(got, c.cpus) << c.text;
  }
}

TEST(NumaLinux, TwoNodesOfFourCoresWithHyperThreads) {
  Topology t{};
  ASSERT_EQ(topology_read_sysfs(OSKEL_TEST_DATA "/numa/two_nodes", nullptr, &t), SYSFS_TOPOLOGY_OK);
  ASSERT_EQ(t.num_nodes, 2);
  EXPECT_FALSE(t.has_groups);
  EXPECT_EQ(cpus_of(t.node[0]), (std::vector<int>{0, 1, 2, 3, 8, 9, 10, 11}));
  EXPECT_EQ(cpus_of(t.node[1]), (std::vector<int>{4, 5, 6, 7, 12, 13, 14, 15}));
  for (int n = 0; n < 2; n++) {
    EXPECT_EQ(t.node[n].system_number, n);
    EXPECT_EQ(t.node[n].physical_cores, 4);  // core ids repeat across the two packages
  }
  std::vector<int> nodes;
  // With 4 cores a node, threads 0 to 7 fill both nodes, and 8 and 9 start again at node 0.
  for (int idx = 0; idx < 10; idx++) nodes.push_back(numa_node_of_thread(&t, idx));
  EXPECT_EQ(nodes, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 0, 1}));
  topology_free(&t);
}

TEST(NumaLinux, OnlyProcessorsTheProcessMayUseCount) {
  struct Case {
    // In the second case processors 8 and 9 share cores with two of 0 to 3, so six processors give
    // 4 cores. None of node 1's processors is allowed there, so that node is dropped.
    std::vector<int> allowed;
    std::vector<std::vector<int>> cpus;  // of each node found
    std::vector<int> cores;
  } cases[] = {
      {{0, 1, 4, 12}, {{0, 1}, {4, 12}}, {2, 1}},  // 4 and 12 are one core
      {{0, 1, 2, 3, 8, 9}, {{0, 1, 2, 3, 8, 9}}, {4}},
      {{20}, {{}}, {0}},  // nothing usable in any node: one node, nothing known
  };
  for (const Case &c : cases) {
    CpuSet allowed{};
    for (int cpu : c.allowed) cpuset_add(&allowed, cpu);
    Topology t{};
    ASSERT_EQ(topology_read_sysfs(OSKEL_TEST_DATA "/numa/two_nodes", &allowed, &t),
              SYSFS_TOPOLOGY_OK);
    ASSERT_EQ(t.num_nodes, (int)c.cpus.size());
    for (int n = 0; n < t.num_nodes; n++) {
      EXPECT_EQ(cpus_of(t.node[n]), c.cpus[n]);
      EXPECT_EQ(t.node[n].physical_cores, c.cores[n]);
    }
    topology_free(&t);
  }
}

TEST(NumaLinux, OneNode) {
  FakeTree tree("one");
  tree.node(0, "0-7\n");
  // These files sit beside node0 in node/ and must not be taken for nodes.
  tree.file("node/online", "0\n");
  tree.file("node/has_cpu", "0\n");
  for (int c = 0; c < 8; c++) tree.cpu(c, 0, c);
  Topology t{};
  ASSERT_EQ(topology_read_sysfs(tree.root.c_str(), nullptr, &t), SYSFS_TOPOLOGY_OK);
  ASSERT_EQ(t.num_nodes, 1);
  EXPECT_EQ(cpus_of(t.node[0]).size(), 8u);
  EXPECT_EQ(t.node[0].physical_cores, 8);
  topology_free(&t);
}

TEST(NumaLinux, NodesWithoutProcessorsAreLeftOut) {
  FakeTree tree("memory_only");
  tree.node(0, "0-3\n");
  tree.node(1, "\n");  // memory without processors
  // Written before node 2, yet expected after it: nodes come out in order of number, where text
  // order would put 10 first.
  tree.node(10, "6-7\n");
  tree.node(2, "4-5\n");
  // Two processors share a core, so nodes 0, 2 and 10 get 2, 1 and 1 cores.
  for (int c = 0; c < 8; c++) tree.cpu(c, 0, c / 2);
  Topology t{};
  ASSERT_EQ(topology_read_sysfs(tree.root.c_str(), nullptr, &t), SYSFS_TOPOLOGY_OK);
  ASSERT_EQ(t.num_nodes, 3);
  const int numbers[] = {0, 2, 10}, cores[] = {2, 1, 1};
  for (int n = 0; n < 3; n++) {
    EXPECT_EQ(t.node[n].system_number, numbers[n]);
    EXPECT_EQ(t.node[n].physical_cores, cores[n]);
  }
  EXPECT_EQ(cpus_of(t.node[1]), (std::vector<int>{4, 5}));
  topology_free(&t);
}

TEST(NumaLinux, UnreadableNodeTopologyIsAnError) {
  struct Case {
    const char *name;
    const char *cpulist1;  // nullptr: node1 has no cpulist file
  } cases[] = {{"malformed", "0-3,x\n"}, {"reversed", "7-4\n"}, {"missing", nullptr}};
  for (const Case &c : cases) {
    FakeTree tree(c.name);
    tree.node(0, "0-3\n");
    if (c.cpulist1)
      tree.node(1, c.cpulist1);
    else
      fs::create_directories(tree.root / "node/node1");
    Topology t{};
    topology_add_node(&t, 7);  // left untouched on failure
    EXPECT_EQ(topology_read_sysfs(tree.root.c_str(), nullptr, &t), SYSFS_TOPOLOGY_UNREADABLE)
        << c.name;
    // Just the node added above is left: the good node0 must not be kept when node1 fails.
    EXPECT_EQ(t.num_nodes, 1);
    topology_free(&t);
  }
}

TEST(NumaLinux, UnreadableTopologyEndsTheProcess) {
  // This style runs the test again from its top in a new process, so the child builds a tree under
  // its own process id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the engine's threads may exist
  FakeTree tree("fatal");
  tree.node(0, "0-3\n");
  tree.node(1, "0-3,x\n");
  Topology t{};
  EXPECT_EXIT(topology_detect_at(tree.root.c_str(), &t), testing::ExitedWithCode(1),
              "^Failed to read the processor topology from .*\\.\n$");
}

TEST(NumaLinux, WithoutNodeInformationTheMachineIsOneNode) {
  struct Case {
    const char *name;
    bool node_dir;  // node/ exists but its nodes own no processors
    // Null writes no cpu/online file. With no node directory either, the result is still one node,
    // with no processors and no cores.
    const char *online;
    int cpus;
  } cases[] = {{"no_node_dir", false, "0-5\n", 6},
               {"empty_nodes", true, "0-3\n", 4},
               {"nothing", false, nullptr, 0}};
  for (const Case &c : cases) {
    FakeTree tree(c.name);
    // A node with an empty cpulist sends the reader to cpu/online, as if node/ were missing.
    if (c.node_dir) tree.node(0, "\n");
    if (c.online) tree.file("cpu/online", c.online);
    // No core ids: every processor counts as its own core.
    Topology t{};
    ASSERT_EQ(topology_read_sysfs(tree.root.c_str(), nullptr, &t), SYSFS_TOPOLOGY_OK) << c.name;
    ASSERT_EQ(t.num_nodes, 1) << c.name;
    EXPECT_EQ((int)cpus_of(t.node[0]).size(), c.cpus) << c.name;
    EXPECT_EQ(t.node[0].physical_cores, c.cpus) << c.name;
    topology_free(&t);
  }
}

TEST(NumaLinux, ThisMachineHasAtLeastOneNode) {
  Topology t{};
  topology_detect(&t);
  ASSERT_GE(t.num_nodes, 1);
  // The real machine is unknown, so the test asks for lower bounds instead of exact counts.
  for (int n = 0; n < t.num_nodes; n++) EXPECT_GT(t.node[n].physical_cores, 0);
  topology_free(&t);
}

TEST(NumaLinux, BindingToOneProcessorReadsBack) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  // Picked from the allowed set, because the system refuses a mask without a usable processor.
  int last = -1;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &allowed)) last = c;
  ASSERT_GE(last, 0);

  Topology t{};
  cpuset_add(&topology_add_node(&t, 0)->cpus, last);
  // On a thread of its own, so that the test runner keeps its affinity.
  int rc = -1, count = -1;
  bool has = false;
  std::thread([&] {
    // Affinity belongs to the calling thread, so the read-back has to happen on this same thread.
    rc = thread_bind_node(&t, 0);
    cpu_set_t now;
    if (sched_getaffinity(0, sizeof(now), &now) == 0) {
      count = CPU_COUNT(&now);
      has = CPU_ISSET(last, &now);
    }
  }).join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(has);

  // A set without any processor of this machine is refused with the system's code.
  Topology none{};
  topology_add_node(&none, 0);
  // The node's set is empty. The error code is the return value itself, not -1 with errno.
  std::thread([&] { rc = thread_bind_node(&none, 0); }).join();
  EXPECT_EQ(rc, EINVAL);
  topology_free(&t);
  topology_free(&none);
}

TEST(NumaLinux, BindingLinesAndTheSystemsRefusal) {
  engine_startup();
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) cpu++;

  Topology fake{};
  TopologyNode *a = topology_add_node(&fake, 0);
  a->physical_cores = 1;
  cpuset_add(&a->cpus, cpu);
  // The system number 5 differs from the index 1, so the output shows which of the two is printed.
  TopologyNode *b = topology_add_node(&fake, 5);
  b->physical_cores = 1;
  cpuset_add(&b->cpus, TOPOLOGY_MAX_CPUS - 1);  // a processor this machine lacks
  const Topology saved = numa_topology;
  // Shares its node list with fake, so saved has to go back before topology_free releases that
  // list.
  numa_topology = fake;

  testing::internal::CaptureStdout();
  int nodes[4];
  // With one core in each node, threads 0 and 1 fill them, and threads 2 and 3 go round again to
  // nodes 0 and 1.
  for (int idx = 0; idx < 4; idx++) {
    numa_topology.has_groups = idx == 3;  // the form with processor groups names the system's node
    // Joining inside the loop keeps the output lines in thread order, and the runner's own
    // affinity stays as it was.
    std::thread([&] { nodes[idx] = numa_bind_thread(idx); }).join();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  numa_topology = saved;
  topology_free(&fake);

  // Code 22 is EINVAL on Linux. It follows threads 1 and 3, whose node holds just the processor
  // this machine lacks.
  EXPECT_EQ(out,
            "info string Binding thread 0 to node 0.\n"
            "info string Binding thread 1 to node 1.\n"
            "info string error code = 22\n"
            "info string Binding thread 2 to node 0.\n"
            "info string Binding thread 3 to node 5 in group 0.\n"
            "info string error code = 22\n");
  // A refused binding still returns the chosen node.
  EXPECT_EQ(std::vector<int>(nodes, nodes + 4), (std::vector<int>{0, 1, 0, 1}));
}

TEST(NumaLinux, NodePagesAreZeroFilled) {
  // 12305 bytes end 17 bytes into a fourth 4096-byte page, so a size that is not a whole number of
  // pages is covered.
  const size_t size = 3 * 4096 + 17;
  unsigned char *p = (unsigned char *)node_pages_alloc(size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 4096, 0u);
  size_t nonzero = 0;
  for (size_t i = 0; i < size; i++) nonzero += p[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  p[size - 1] = 1;
  node_pages_free(p, size);
}

namespace {
// The memory policy the kernel keeps for the page at p: 1 preferred,
// 3 interleave (linux/mempolicy.h); -1 when the kernel has no NUMA support.
int policy_at(void *p) {
  int mode = -1;
  unsigned long mask[1024 / (8 * sizeof(unsigned long))] = {0};
  // Asks for the policy of the page at p instead of the calling thread's.
  const unsigned long MPOL_F_ADDR_FLAG = 2;
  // The kernel uses one bit less than the count it is given, so 1025 matches the 1024 bits of
  // mask.
  if (syscall(SYS_get_mempolicy, &mode, mask, 1024UL + 1, p, MPOL_F_ADDR_FLAG) != 0) return -1;
  return mode;
}
}  // namespace

TEST(NumaLinux, PagesArePlacedByPolicy) {
  void *local = node_pages_alloc(1 << 20);
  ASSERT_NE(local, nullptr);
  if (policy_at(local) == -1) GTEST_SKIP() << "no NUMA memory policies in this kernel";
  EXPECT_EQ(policy_at(local), 1);  // preferred: the caller's node
  node_pages_free(local, 1 << 20);

  Topology t{};
  topology_detect(&t);
  const size_t size = 4 << 20;
  void *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  // Comes before the first write, because a page is placed by the policy in force when it is first
  // touched.
  pages_interleave(shared, size, &t);
  EXPECT_EQ(policy_at(shared), 3);
  // The last byte shows that the policy reaches the end of the range and not just its first page.
  EXPECT_EQ(policy_at((char *)shared + size - 1), 3);
  memset(shared, 1, size);  // the pages still fault in
  munmap(shared, size);
  topology_free(&t);
}
