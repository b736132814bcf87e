// Where the engine reads the processor topology. Kept alone in this file so
// that a test build can link its own definition and run the engine on a fake
// tree (tests/CMakeLists.txt); nothing else belongs here.
#include "platform/numa_linux.h"

const char *const SysfsTopologyRoot = "/sys/devices/system";
