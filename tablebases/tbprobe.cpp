// Registry without table files: nothing is found, every probe fails.
#include "tablebases/tbprobe.h"

int TB_MaxCardinality = 0;
int TB_Cardinality = 0;
int TB_ProbeDepth = 0;
int TB_UseRule50 = 1;
int TB_RootInTB = 0;

void TB_init(const char *) { TB_MaxCardinality = 0; }

int TB_probe_wdl(Pos *, int *success) {
  *success = 0;
  return 0;
}

int TB_probe_dtz(Pos *, int *success) {
  *success = 0;
  return 0;
}

void TB_rank_root_moves(Pos *, ExtMove *, int) { TB_RootInTB = 0; }
