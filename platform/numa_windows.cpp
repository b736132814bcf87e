// Windows NUMA layer: topology from the processor-information queries,
// binding through processor-group affinity, node-preferred pages.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/topology.h"
#include "platform/topology_lpi.h"

// The byte parsers read the documented layouts; hold them to the headers.
static_assert((int)RelationProcessorCore == LPI_RELATION_PROCESSOR_CORE &&
              (int)RelationNumaNode == LPI_RELATION_NUMA_NODE);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Size) == 4);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) == LPI_EX_HEADER);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor.GroupCount) ==
              LPI_EX_CORE_GROUP_COUNT);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor.GroupMask) ==
              LPI_EX_CORE_GROUP_MASK);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode.NodeNumber) ==
              LPI_EX_NODE_NUMBER);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode.GroupMask) ==
              LPI_EX_NODE_GROUP_MASK);
static_assert(sizeof(GROUP_AFFINITY) == LPI_GROUP_AFFINITY_SIZE &&
              offsetof(GROUP_AFFINITY, Group) == LPI_AFFINITY_GROUP);
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == LPI_LEGACY_RECORD_SIZE);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, ProcessorMask) == LPI_LEGACY_MASK);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, Relationship) == LPI_LEGACY_RELATION);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, NumaNode.NodeNumber) ==
              LPI_LEGACY_NODE_NUMBER);

typedef BOOL(WINAPI *GetLogicalProcessorInformationExFn)(LOGICAL_PROCESSOR_RELATIONSHIP,
                                                         PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                                                         PDWORD);
typedef BOOL(WINAPI *SetThreadGroupAffinityFn)(HANDLE, const GROUP_AFFINITY *, PGROUP_AFFINITY);
typedef LPVOID(WINAPI *VirtualAllocExNumaFn)(HANDLE, LPVOID, SIZE_T, DWORD, DWORD, DWORD);

// Looked up by name: the engine also runs where kernel32 lacks them. Looked
// up at each use, which is rare (start-up and the creation of a thread).
struct NumaImports {
  GetLogicalProcessorInformationExFn get_info_ex;
  SetThreadGroupAffinityFn set_group_affinity;
  VirtualAllocExNumaFn alloc_numa;
};

static NumaImports imports(void) {
  NumaImports i{};
  if (HMODULE k32 = GetModuleHandleA("kernel32.dll")) {
    i.get_info_ex = (GetLogicalProcessorInformationExFn)(void *)GetProcAddress(
        k32, "GetLogicalProcessorInformationEx");
    i.set_group_affinity =
        (SetThreadGroupAffinityFn)(void *)GetProcAddress(k32, "SetThreadGroupAffinity");
    i.alloc_numa = (VirtualAllocExNumaFn)(void *)GetProcAddress(k32, "VirtualAllocExNuma");
  }
  return i;
}

[[noreturn]] static void fail(const char *message) {
  fputs(message, stderr);
  exit(1);
}

// Runs query(buffer, &length) with a buffer grown to the length the system
// asks for until it succeeds; returns the buffer (to be freed) and its length.
template <typename Query>
static uint8_t *query_buffer(Query query, DWORD *length, const char *failed,
                             const char *no_memory) {
  uint8_t *buf = nullptr;
  *length = 0;
  while (!query(buf, length)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      free(buf);
      fail(failed);
    }
    uint8_t *grown = (uint8_t *)realloc(buf, *length);
    if (!grown) {
      free(buf);
      fail(no_memory);
    }
    buf = grown;
  }
  return buf;
}

// The processors the process may run on: its affinity mask within its one
// processor group, the group of the thread that starts the engine (a thread
// may still be moved to any processor of the other groups). False, for no
// limit, when the process already spans groups (the system then gives no
// mask) or the system does not say.
static bool process_processors(CpuSet *allowed) {
  DWORD_PTR process_mask, system_mask;
  GROUP_AFFINITY own;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || !process_mask ||
      !GetThreadGroupAffinity(GetCurrentThread(), &own) || own.Group >= CPUSET_WORDS)
    return false;
  for (int g = 0; g < CPUSET_WORDS; g++) allowed->word[g] = ~uint64_t(0);
  allowed->word[own.Group] = process_mask;
  return true;
}

void topology_detect(Topology *t) {
  const NumaImports imp = imports();
  // Under a restricted affinity (start /affinity, a job object) a node's
  // other processors would only make its binding fail.
  CpuSet limit;
  const CpuSet *allowed = process_processors(&limit) ? &limit : nullptr;
  int rc;
  DWORD len;
  if (imp.get_info_ex && imp.set_group_affinity) {
    uint8_t *buf = query_buffer(
        [&](uint8_t *b, DWORD *l) {
          return imp.get_info_ex(RelationAll, (PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)b, l) !=
                 FALSE;
        },
        &len, "GetLogicalProcessorInformationEx failed.\n",
        "GetLogicalProcessorInformationEx malloc failed.\n");
    rc = topology_from_lpi_ex(buf, len, allowed, t);
    free(buf);
    if (rc != LPI_OK) fail("GetLogicalProcessorInformationEx malloc failed.\n");
  } else {
    uint8_t *buf = query_buffer(
        [](uint8_t *b, DWORD *l) {
          return GetLogicalProcessorInformation((PSYSTEM_LOGICAL_PROCESSOR_INFORMATION)b, l) !=
                 FALSE;
        },
        &len, "GetLogicalProcessorInformation failed.\n",
        "GetLogicalProcessorInformation malloc failed.\n");
    rc = topology_from_lpi(buf, len, allowed, t);
    free(buf);
    if (rc != LPI_OK) fail("GetLogicalProcessorInformation malloc failed.\n");
  }
  // Every system has at least node 0, even one that lists none.
  if (t->num_nodes == 0 && !topology_add_node(t, 0))
    fail("GetLogicalProcessorInformation malloc failed.\n");
}

int thread_bind_node(const Topology *t, int node) {
  if (node < 0 || node >= t->num_nodes) return ERROR_INVALID_PARAMETER;
  const TopologyNode *n = &t->node[node];
  const NumaImports imp = imports();
  BOOL ok;
  if (t->has_groups && imp.set_group_affinity) {
    GROUP_AFFINITY ga{};
    ga.Mask = (KAFFINITY)cpuset_group_mask(&n->cpus, n->group);
    ga.Group = (WORD)n->group;
    ok = imp.set_group_affinity(GetCurrentThread(), &ga, nullptr);
  } else {
    ok = SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)cpuset_group_mask(&n->cpus, 0)) != 0;
  }
  return ok ? 0 : (int)GetLastError();
}

void *node_pages_alloc(size_t size) {
  if (size == 0) return nullptr;
  const NumaImports imp = imports();
  if (imp.alloc_numa) {
    // The processor number with its group: the plain one would be taken
    // as a processor of group 0 and name the wrong node beyond it.
    PROCESSOR_NUMBER proc;
    GetCurrentProcessorNumberEx(&proc);
    USHORT node;
    if (GetNumaProcessorNodeEx(&proc, &node))
      if (void *p = imp.alloc_numa(GetCurrentProcess(), nullptr, size, MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE, node))
        return p;
  }
  return VirtualAllocEx(GetCurrentProcess(), nullptr, size, MEM_RESERVE | MEM_COMMIT,
                        PAGE_READWRITE);
}

void node_pages_free(void *p, size_t) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

// Windows fixes a block's preferred node when the block is allocated
// (VirtualAllocExNuma ignores it when committing inside an existing one), and
// offers no policy change for memory already allocated: the pages stay where
// first use puts them.
void pages_interleave(void *, size_t, const Topology *) {}
