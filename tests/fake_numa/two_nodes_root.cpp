// The engine's topology root for oskel_two_nodes: a fake /sys tree of two
// four-core nodes with hyper-threads, so that binding and node-local tables
// run on a one-node machine. Linked in place of platform/sysfs_root_linux.cpp.
#include "platform/numa_linux.h"

const char *const SysfsTopologyRoot = OSKEL_TEST_DATA "/numa/two_nodes";
