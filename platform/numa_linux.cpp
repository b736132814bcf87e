// Linux NUMA layer: topology from /sys, binding with sched_setaffinity, and
// node-preferred pages through the mbind system call.
#include "platform/numa_linux.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Whole small file as NUL-terminated text; nullptr when it cannot be read.
static char *read_text(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) return nullptr;
  size_t cap = 256, len = 0;
  char *buf = (char *)malloc(cap);
  while (buf) {
    len += fread(buf + len, 1, cap - 1 - len, f);
    if (len < cap - 1) break;
    char *grown = (char *)realloc(buf, cap * 2);
    if (!grown) {
      free(buf);
      buf = nullptr;
    } else {
      buf = grown;
      cap *= 2;
    }
  }
  const bool failed = ferror(f);
  fclose(f);
  if (!buf) return nullptr;
  if (failed) {
    free(buf);
    return nullptr;
  }
  buf[len] = 0;
  return buf;
}

// Reads a number at *s; false without digits or when it runs past any
// sensible processor number.
static bool parse_number(const char **s, long *out) {
  if (**s < '0' || **s > '9') return false;
  long v = 0;
  while (**s >= '0' && **s <= '9') {
    v = v * 10 + (**s - '0');
    if (v > (1L << 24)) return false;
    (*s)++;
  }
  *out = v;
  return true;
}

bool cpulist_parse(const char *text, CpuSet *set) {
  memset((void *)set, 0, sizeof(*set));
  const char *s = text;
  while (*s == ' ' || *s == '\t') s++;
  if (*s == 0 || *s == '\n') return true;
  while (true) {
    long first, last;
    if (!parse_number(&s, &first)) return false;
    last = first;
    if (*s == '-') {
      s++;
      if (!parse_number(&s, &last) || last < first) return false;
    }
    // Processors beyond the set's room are not addressable by the engine.
    for (long c = first; c <= std::min(last, (long)TOPOLOGY_MAX_CPUS - 1); c++)
      cpuset_add(set, (int)c);
    if (*s != ',') break;
    s++;
  }
  while (*s == ' ' || *s == '\t' || *s == '\n') s++;
  return *s == 0;
}

static bool read_id(const char *root, int cpu, const char *name, long *out) {
  char path[512];
  snprintf(path, sizeof(path), "%s/cpu/cpu%d/topology/%s", root, cpu, name);
  char *text = read_text(path);
  if (!text) return false;
  char *end;
  errno = 0;
  *out = strtol(text, &end, 10);
  const bool ok = end != text && errno == 0;
  free(text);
  return ok;
}

struct CoreKey {
  long package, die, core;
  bool operator<(const CoreKey &o) const {
    return package != o.package ? package < o.package : die != o.die ? die < o.die : core < o.core;
  }
  bool operator==(const CoreKey &o) const {
    return package == o.package && die == o.die && core == o.core;
  }
};

// What one reading of a tree needs: its root, the processors the process may
// run on (null: all) and room to sort core ids.
struct SysfsReader {
  const char *root;
  const CpuSet *allowed;
  CoreKey *keys;
};

// Physical cores among the processors of set: distinct (package, die, core)
// ids, so that the hyper-threads of a core count once. A processor whose ids
// cannot be read counts as a core of its own.
static int count_cores(const SysfsReader *r, const CpuSet *set) {
  const char *root = r->root;
  CoreKey *keys = r->keys;
  int n = 0;
  for (int cpu = 0; cpu < TOPOLOGY_MAX_CPUS; cpu++) {
    if (!cpuset_has(set, cpu)) continue;
    CoreKey k;
    if (!read_id(root, cpu, "die_id", &k.die)) k.die = 0;
    if (!read_id(root, cpu, "physical_package_id", &k.package) ||
        !read_id(root, cpu, "core_id", &k.core)) {
      k.package = -1;
      k.die = 0;
      k.core = cpu;
    }
    keys[n++] = k;
  }
  std::sort(keys, keys + n);
  return (int)(std::unique(keys, keys + n) - keys);
}

static bool is_node_entry(const char *name, int *number) {
  if (strncmp(name, "node", 4) != 0 || !name[4]) return false;
  long v = 0;
  for (const char *p = name + 4; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 1 << 20) return false;
  }
  *number = (int)v;
  return true;
}

// Adds a node with the processors in text that the process may use; nodes
// without such processors are skipped.
static int add_node(const SysfsReader *r, Topology *t, int number, const char *text) {
  CpuSet set;
  if (!cpulist_parse(text, &set)) return SYSFS_TOPOLOGY_UNREADABLE;
  if (r->allowed)
    for (int i = 0; i < CPUSET_WORDS; i++) set.word[i] &= r->allowed->word[i];
  if (cpuset_count(&set) == 0) return SYSFS_TOPOLOGY_OK;
  TopologyNode *n = topology_add_node(t, number);
  if (!n) return SYSFS_TOPOLOGY_NO_MEMORY;
  n->cpus = set;
  n->physical_cores = count_cores(r, &set);
  return SYSFS_TOPOLOGY_OK;
}

static int read_nodes(const SysfsReader *r, DIR *dir, Topology *t) {
  int numbers_cap = 16, count = 0;
  int *numbers = (int *)malloc(numbers_cap * sizeof(int));
  if (!numbers) return SYSFS_TOPOLOGY_NO_MEMORY;
  int rc = SYSFS_TOPOLOGY_OK;
  for (struct dirent *e; (e = readdir(dir));) {
    int number;
    if (!is_node_entry(e->d_name, &number)) continue;
    if (count == numbers_cap) {
      int *grown = (int *)realloc(numbers, 2 * numbers_cap * sizeof(int));
      if (!grown) {
        rc = SYSFS_TOPOLOGY_NO_MEMORY;
        break;
      }
      numbers = grown;
      numbers_cap *= 2;
    }
    numbers[count++] = number;
  }
  // Directory order is arbitrary; the nodes are kept in the system's numbering.
  std::sort(numbers, numbers + count);
  for (int i = 0; i < count && rc == SYSFS_TOPOLOGY_OK; i++) {
    char path[512];
    snprintf(path, sizeof(path), "%s/node/node%d/cpulist", r->root, numbers[i]);
    char *text = read_text(path);
    if (!text) {
      rc = SYSFS_TOPOLOGY_UNREADABLE;
      break;
    }
    rc = add_node(r, t, numbers[i], text);
    free(text);
  }
  free(numbers);
  return rc;
}

// The whole machine as one node: the processors of root/cpu/online, or none
// known when even that is missing.
static int read_single_node(const SysfsReader *r, Topology *t) {
  char path[512];
  snprintf(path, sizeof(path), "%s/cpu/online", r->root);
  char *text = read_text(path);
  int rc = add_node(r, t, 0, text ? text : "");
  free(text);
  if (rc == SYSFS_TOPOLOGY_OK && t->num_nodes == 0 && !topology_add_node(t, 0))
    rc = SYSFS_TOPOLOGY_NO_MEMORY;
  return rc;
}

int topology_read_sysfs(const char *root, const CpuSet *allowed, Topology *t) {
  Topology found{};
  CoreKey *keys = (CoreKey *)malloc(TOPOLOGY_MAX_CPUS * sizeof(CoreKey));
  if (!keys) return SYSFS_TOPOLOGY_NO_MEMORY;
  const SysfsReader r = {root, allowed, keys};
  char path[512];
  snprintf(path, sizeof(path), "%s/node", root);
  int rc;
  if (DIR *dir = opendir(path)) {
    rc = read_nodes(&r, dir, &found);
    closedir(dir);
    // Node entries that own no usable processor tell nothing: one node.
    if (rc == SYSFS_TOPOLOGY_OK && found.num_nodes == 0) rc = read_single_node(&r, &found);
  } else if (errno == ENOENT || errno == ENOTDIR)
    rc = read_single_node(&r, &found);  // a kernel without NUMA support
  else
    rc = SYSFS_TOPOLOGY_UNREADABLE;
  free(keys);
  if (rc != SYSFS_TOPOLOGY_OK) {
    topology_free(&found);
    return rc;
  }
  topology_free(t);
  *t = found;
  return rc;
}

void topology_detect(Topology *t) { topology_detect_at(SysfsTopologyRoot, t); }

void topology_detect_at(const char *root, Topology *t) {
  // Processors outside the process's affinity (taskset, a container's
  // cpuset) cannot take a thread: nodes are what remains of them.
  CpuSet allowed{};
  bool restricted = false;
  if (cpu_set_t *set = CPU_ALLOC(TOPOLOGY_MAX_CPUS)) {
    const size_t size = CPU_ALLOC_SIZE(TOPOLOGY_MAX_CPUS);
    if (sched_getaffinity(0, size, set) == 0) {
      restricted = true;
      for (int cpu = 0; cpu < TOPOLOGY_MAX_CPUS; cpu++)
        if (CPU_ISSET_S(cpu, size, set)) cpuset_add(&allowed, cpu);
    }
    CPU_FREE(set);
  }
  switch (topology_read_sysfs(root, restricted ? &allowed : nullptr, t)) {
  case SYSFS_TOPOLOGY_OK: return;
  case SYSFS_TOPOLOGY_NO_MEMORY:
    fprintf(stderr, "Out of memory reading the processor topology.\n");
    exit(1);
  default: fprintf(stderr, "Failed to read the processor topology from %s.\n", root); exit(1);
  }
}

int thread_bind_node(const Topology *t, int node) {
  if (node < 0 || node >= t->num_nodes) return EINVAL;
  cpu_set_t *set = CPU_ALLOC(TOPOLOGY_MAX_CPUS);
  if (!set) return ENOMEM;
  const size_t size = CPU_ALLOC_SIZE(TOPOLOGY_MAX_CPUS);
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < TOPOLOGY_MAX_CPUS; cpu++)
    if (cpuset_has(&t->node[node].cpus, cpu)) CPU_SET_S(cpu, size, set);
  // Pid 0 is the calling thread.
  const int rc = sched_setaffinity(0, size, set) == 0 ? 0 : errno;
  CPU_FREE(set);
  return rc;
}

static size_t page_rounded(size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return (size + page - 1) / page * page;
}

// mbind's memory policies (linux/mempolicy.h) and the node mask it reads.
enum { POLICY_PREFERRED = 1, POLICY_INTERLEAVE = 3, MASK_NODES = 1024 };
static const int MaskWordBits = 8 * sizeof(unsigned long);

static long set_policy(void *p, size_t len, int policy, const unsigned long *mask) {
  // The kernel reads one bit fewer than maxnode says.
  return syscall(SYS_mbind, p, len, policy, mask, (unsigned long)MASK_NODES + 1, 0U);
}

void *node_pages_alloc(size_t size) {
  if (size == 0) return nullptr;
  const size_t len = page_rounded(size);
  void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The pages are placed now, by node, rather than where they are first
  // touched: the UCI thread writes the root moves and state stack of every
  // thread. Without NUMA support in the kernel the call fails and first
  // touch by the bound thread decides.
  unsigned cpu = 0, node = 0;
  if (syscall(SYS_getcpu, &cpu, &node, nullptr) == 0 && node < MASK_NODES) {
    unsigned long mask[MASK_NODES / MaskWordBits] = {0};
    mask[node / MaskWordBits] = 1UL << (node % MaskWordBits);
    set_policy(p, len, POLICY_PREFERRED, mask);
  }
  return p;
}

void pages_interleave(void *p, size_t size, const Topology *t) {
  if (!p || size == 0) return;
  unsigned long mask[MASK_NODES / MaskWordBits] = {0};
  bool any = false;
  for (int n = 0; n < t->num_nodes; n++) {
    const int number = t->node[n].system_number;
    if (number < 0 || number >= MASK_NODES) continue;
    mask[number / MaskWordBits] |= 1UL << (number % MaskWordBits);
    any = true;
  }
  if (any) set_policy(p, page_rounded(size), POLICY_INTERLEAVE, mask);
}

void node_pages_free(void *p, size_t size) {
  if (p) munmap(p, page_rounded(size));
}
