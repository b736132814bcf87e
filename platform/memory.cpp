// The memory figure the table's size is held to, with its test limit.
#include <cstdlib>

#include "platform/platform.h"

uint64_t memory_available(void) {
  const uint64_t bytes = system_memory_available();
  const char *limit = getenv("OSKEL_TEST_MEMORY_MB");
  if (!limit || *limit < '0' || *limit > '9') return bytes;
  const uint64_t mb = strtoull(limit, nullptr, 10);
  if (!mb || mb >= ((uint64_t)1 << 44)) return bytes;
  const uint64_t cap = mb << 20;
  return bytes && bytes < cap ? bytes : cap;
}
