// The limits of a "go": filled by the front end, read by the search, time
// management and the pool (SearchJob::limits).
#pragma once

#include "board/types.h"

struct LimitsType {
  int32_t time[2];
  int32_t inc[2];
  int32_t nodes_per_ms;
  int32_t movestogo;
  int32_t depth;
  int32_t movetime;
  int32_t mate;
  int32_t infinite;
  int32_t ponder;
  int64_t nodes;
  int64_t start_time;
  int32_t searchmoves_count;
  uint32_t searchmoves[256];
};
