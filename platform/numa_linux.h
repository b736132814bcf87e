// Linux topology reader, exposed so that tests can feed it fake /sys trees.
#pragma once

#include "platform/topology.h"

enum { SYSFS_TOPOLOGY_OK, SYSFS_TOPOLOGY_UNREADABLE, SYSFS_TOPOLOGY_NO_MEMORY };

// Reads root/node/node<N>/cpulist for the nodes and root/cpu/cpu<N>/topology
// for the core and package of each processor; root is normally
// "/sys/devices/system". Only processors in allowed count (null: all). Without
// root/node the machine is one node holding the processors of root/cpu/online.
// Nodes without processors are left out. Returns one of the codes above; t is
// filled only on success.
int topology_read_sysfs(const char *root, const CpuSet *allowed, Topology *t);

// topology_detect on the tree at root: the processors of the process's
// affinity; a tree that cannot be read ends the process with status 1.
void topology_detect_at(const char *root, Topology *t);

// Parses kernel cpulist text ("0-3,8-11\n"; empty for no processors) into
// *set; false when the text is malformed.
bool cpulist_parse(const char *text, CpuSet *set);

// The /sys directory that topology_detect reads (platform/sysfs_root_linux.cpp).
extern const char *const SysfsTopologyRoot;
