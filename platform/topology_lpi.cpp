// Windows processor-information buffers to the topology record.
#include "platform/topology_lpi.h"

#include <cstring>

// Turns raw processor records into topology nodes in two passes over one buffer. Node records
// create the nodes first, then core records are counted against them, so a core record may come
// before its node's. The counting pass visits every node in t, which is why t must start empty.
// Fields are copied out with memcpy, so the buffer needs no particular alignment.
static uint16_t load16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
static uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
static uint64_t load64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Calls fn(record, size) for every whole extended record of the buffer.
template <typename Fn>
static void walk_ex(const uint8_t *buf, size_t len, Fn fn) {
  size_t off = 0;
  while (off + LPI_EX_HEADER <= len) {
    const uint32_t size = load32(buf + off + 4);
    // A zero size would loop forever, and one past the end would lead reads outside the buffer.
    // The loop condition keeps off below len, so the subtraction cannot wrap.
    if (size == 0 || size > len - off) break;
    fn(buf + off, size);
    off += size;
  }
}

// The processors of a group's mask that the process may use.
static uint64_t usable(uint64_t mask, int group, const CpuSet *allowed) {
  return allowed ? mask & cpuset_group_mask(allowed, group) : mask;
}

int topology_from_lpi_ex(const uint8_t *buf, size_t len, const CpuSet *allowed, Topology *t) {
  bool oom = false;
  walk_ex(buf, len, [&](const uint8_t *r, uint32_t size) {
    // The walk cannot be ended from inside the callback, so after a failed allocation the
    // remaining records are passed over here.
    if (oom || load32(r) != LPI_RELATION_NUMA_NODE) return;
    if (size < LPI_EX_NODE_GROUP_MASK + LPI_GROUP_AFFINITY_SIZE) return;
    const int group = load16(r + LPI_EX_NODE_GROUP_MASK + LPI_AFFINITY_GROUP);
    // The group indexes the set's words below, so 64 and above has no place.
    if (group >= CPUSET_WORDS) return;
    // A node without usable processors (memory only, or outside the process's
    // affinity) can take no thread.
    const uint64_t mask = usable(load64(r + LPI_EX_NODE_GROUP_MASK), group, allowed);
    if (!mask) return;
    TopologyNode *n = topology_add_node(t, (int)load32(r + LPI_EX_NODE_NUMBER));
    if (!n) {
      oom = true;
      return;
    }
    n->group = group;
    n->cpus.word[group] = mask;
  });
  if (oom) {
    topology_free(t);
    return LPI_NO_MEMORY;
  }
  walk_ex(buf, len, [&](const uint8_t *r, uint32_t size) {
    if (load32(r) != LPI_RELATION_PROCESSOR_CORE) return;
    if (size < LPI_EX_CORE_GROUP_MASK + LPI_GROUP_AFFINITY_SIZE ||
        load16(r + LPI_EX_CORE_GROUP_COUNT) == 0)
      return;
    const uint64_t mask = load64(r + LPI_EX_CORE_GROUP_MASK);
    const int group = load16(r + LPI_EX_CORE_GROUP_MASK + LPI_AFFINITY_GROUP);
    // The core's mask is not cut to the allowed processors, but the nodes' masks are: core mask
    // 0b11 still counts once for a node left with 0b01, while 0b1100 adds nothing.
    for (int i = 0; i < t->num_nodes; i++)
      if (t->node[i].group == group && (cpuset_group_mask(&t->node[i].cpus, group) & mask))
        t->node[i].physical_cores++;
  });
  t->has_groups = true;
  return LPI_OK;
}

int topology_from_lpi(const uint8_t *buf, size_t len, const CpuSet *allowed, Topology *t) {
  // Rounds down, so a partial record at the end is ignored: 100 bytes give 3 records.
  const size_t count = len / LPI_LEGACY_RECORD_SIZE;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *r = buf + i * LPI_LEGACY_RECORD_SIZE;
    const uint64_t mask = usable(load64(r + LPI_LEGACY_MASK), 0, allowed);
    if (load32(r + LPI_LEGACY_RELATION) != LPI_RELATION_NUMA_NODE || !mask) continue;
    TopologyNode *n = topology_add_node(t, (int)load32(r + LPI_LEGACY_NODE_NUMBER));
    if (!n) {
      topology_free(t);
      return LPI_NO_MEMORY;
    }
    n->cpus.word[0] = mask;
  }
  for (size_t i = 0; i < count; i++) {
    const uint8_t *r = buf + i * LPI_LEGACY_RECORD_SIZE;
    if (load32(r + LPI_LEGACY_RELATION) != LPI_RELATION_PROCESSOR_CORE) continue;
    const uint64_t mask = load64(r + LPI_LEGACY_MASK);
    for (int j = 0; j < t->num_nodes; j++)
      if (t->node[j].cpus.word[0] & mask) t->node[j].physical_cores++;
  }
  t->has_groups = false;
  return LPI_OK;
}
