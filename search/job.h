// The record of one search and what the main thread carries from one search
// to the next. The pool owns both (Threads.job, Threads.main_info); the
// front end hands the asked part of a job to search_go.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "search/limits.h"
#include "search/settings.h"
#include "search/skill.h"
#include "tablebases/tbprobe.h"

struct TimeManagement {
  int64_t start_time;    // limits.start_time of this search
  int32_t optimum_time;  // stop after an iteration once this is used (unless unstable)
  int32_t maximum_time;  // hard limit
  int32_t on_clock;      // the side to move's clock was given
};

struct SearchJob {
  // Asked by the front end: the limits of "go" and the options in force.
  // A search never reads a value that changes under it, except limits.ponder
  // ("ponderhit").
  LimitsType limits;
  SearchSettings settings;
  TbSettings tb_settings;

  // Decided when the search starts: the tablebase use (root ranking), then
  // by the main thread before the helpers wake, the budget, the draw values
  // and the strength.
  TbSearch tb;
  TimeManagement time;
  Value draw_value[2];
  SkillInfo skill;
};

// A job with the options' defaults and no limits.
static inline SearchJob search_job_defaults(void) {
  SearchJob job = {};
  job.settings = SEARCH_SETTINGS_DEFAULT;
  job.tb_settings = TB_SETTINGS_DEFAULT;
  job.skill.level = SKILL_MAX_LEVEL;
  return job;
}

// Easy-move detector: the first three moves of the best line and how long
// its third move has stayed the same.
struct EasyMoveManager {
  int32_t stable_cnt;
  Key expected_pos_key;
  Move em_pv[3];
};

// What the main thread carries from iteration to iteration and from search
// to search.
struct MainThreadInfo {
  int32_t easy_move_played;
  int32_t failed_low;
  double best_move_changes;
  Value previous_score;  // score of the move played after the previous search
  EasyMoveManager easy_move;
  int64_t available_nodes;  // node-based time: nodes left in the game; 0 = not started
  uint64_t skill_seed;      // advanced by every weakened search; only the start is fixed
};
