// The UCI option table and the deferred settings it requests.
#pragma once

#include <cstdint>

#include "search/job.h"

enum {
  OPT_TYPE_CHECK,
  OPT_TYPE_SPIN,
  OPT_TYPE_BUTTON,
  OPT_TYPE_STRING,
  OPT_TYPE_DISABLED,
  OPT_TYPE_COMBO  // a string from a fixed list (vars)
};

// Row indices of options_map.
enum {
  OPT_DEBUG_LOG_FILE,
  OPT_CONTEMPT,
  OPT_THREADS,
  OPT_HASH,
  OPT_CLEAR_HASH,
  OPT_PONDER,
  OPT_MULTI_PV,
  OPT_REPETITION_FIX,
  OPT_SKILL_LEVEL,
  OPT_LIMIT_STRENGTH,
  OPT_UCI_ELO,
  OPT_MOVE_OVERHEAD,
  OPT_MIN_THINKING_TIME,
  OPT_SLOW_MOVER,
  OPT_NODES_TIME,
  OPT_CHESS960,
  OPT_SHOW_WDL,
  OPT_TB_PATH,
  OPT_TB_PROBE_DEPTH,
  OPT_TB_50_MOVE_RULE,
  OPT_TB_PROBE_LIMIT,
  OPT_EVALUATION,
  OPT_EVAL_FILE,
  OPT_LARGE_PAGES,
  OPT_NUMA,
  OPT_COUNT
};

struct Option {
  const char *name;
  int type;
  int def, min, max;
  const char *def_string;
  void (*on_change)(Option *);
  int value;
  char *val_string;
  const char *const *vars;  // combo: the allowed values, ending in nullptr
};

extern Option options_map[];
extern const char *const opt_type_str[6];

static inline int option_value(int idx) { return options_map[idx].value; }

// Start-up: hide unsupported rows, apply every default through its handler.
void options_init(bool numa_usable, bool large_pages_usable);
void options_free(void);
// Copies the option values the search and the tablebase probes read into
// the settings of a search job.
void options_to_settings(SearchJob *job);
// Sets an option by name (case-insensitive); prints "No such option" if
// unknown. Blanks around the value are dropped; a spin value that is not a
// whole number in range, or a check value other than true/false, leaves the
// option as it was and prints one "info string" line.
void option_set(const char *name, const char *value);
