// Readers of the two Windows processor-information buffers: the extended one
// of GetLogicalProcessorInformationEx (variable-size records with processor
// groups) and the legacy one of GetLogicalProcessorInformation (fixed-size
// records, group 0 only). Plain byte parsers over the documented x64 layouts,
// so they build and are tested on every system; platform/numa_windows.cpp
// checks the layouts against <windows.h> at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/topology.h"

// Relationship kinds of both buffers.
enum {
  LPI_RELATION_PROCESSOR_CORE = 0,
  LPI_RELATION_NUMA_NODE = 1,
  LPI_RELATION_CACHE = 2,
  LPI_RELATION_PROCESSOR_PACKAGE = 3,
  LPI_RELATION_GROUP = 4,
};

// Extended record: relationship (32 bits), record size (32 bits), then the
// relationship's body. A core body keeps its group count at 22 and its first
// group affinity at 24; a node body its node number at 0 and its (first)
// group affinity at 24. A group affinity is a 64-bit mask and a 16-bit group.
enum {
  LPI_EX_HEADER = 8,
  LPI_EX_CORE_GROUP_COUNT = LPI_EX_HEADER + 22,
  LPI_EX_CORE_GROUP_MASK = LPI_EX_HEADER + 24,
  LPI_EX_NODE_NUMBER = LPI_EX_HEADER + 0,
  LPI_EX_NODE_GROUP_MASK = LPI_EX_HEADER + 24,
  LPI_GROUP_AFFINITY_SIZE = 16,
  LPI_AFFINITY_GROUP = 8,  // the group's offset within a group affinity
};
// Legacy record (32 bytes): processor mask, relationship, then the body,
// whose first 32 bits are the node number of a node record.
enum {
  LPI_LEGACY_RECORD_SIZE = 32,
  LPI_LEGACY_MASK = 0,
  LPI_LEGACY_RELATION = 8,
  LPI_LEGACY_NODE_NUMBER = 16,
};

enum { LPI_OK, LPI_NO_MEMORY };

// Fills an empty t from the first len bytes of an extended buffer: one node
// per NUMA-node record, in buffer order, with its node number, group and the
// processors of its group mask that the process may use (allowed; null: all);
// then each node's physical cores, counting every core record whose first
// group affinity lies in the node's group and shares a processor with it.
// Nodes left without processors are not taken. The walk stops at a record of
// size 0 or one that passes len. Sets has_groups. Returns LPI_OK or
// LPI_NO_MEMORY (t is then freed).
int topology_from_lpi_ex(const uint8_t *buf, size_t len, const CpuSet *allowed, Topology *t);

// The same from a legacy buffer: nodes carry group 0 and the record's mask,
// cores count where their mask shares a processor with the node's; has_groups
// stays false.
int topology_from_lpi(const uint8_t *buf, size_t len, const CpuSet *allowed, Topology *t);
