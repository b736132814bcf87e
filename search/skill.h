// Chosen strength: below level 20 the search looks at a few lines to a depth
// that grows with the level, and the move played is picked among them with a
// pseudo-random error that grows with the weakness.
#pragma once

#include <cstdint>

#include "search/search.h"

constexpr double SKILL_MAX_LEVEL = 20.0;
// Lines searched while weakened (more when MultiPV asks for more).
constexpr int SKILL_MULTI_PV = 4;

// UCI_Elo at levels 0, 5, 10, 15 and 20 (self-play; see tools/selfplay.py).
constexpr int SKILL_ELO_POINTS = 5;
constexpr int SkillElo[SKILL_ELO_POINTS] = {1320, 1800, 2300, 2800, 3190};
constexpr int SKILL_ELO_MIN = SkillElo[0];
constexpr int SKILL_ELO_MAX = SkillElo[SKILL_ELO_POINTS - 1];
static_assert(SkillElo[0] < SkillElo[1] && SkillElo[1] < SkillElo[2] && SkillElo[2] < SkillElo[3] &&
                  SkillElo[3] < SkillElo[4],
              "the rating of each level lies above the one below");

// The strength of the current search; set by the main thread before the
// helpers wake, read by every thread.
struct SkillInfo {
  int32_t enabled;  // level below 20
  int32_t depth;    // deepest iteration the main thread starts
  double level;     // 0 .. 20, fractional when it comes from UCI_Elo
  uint64_t seed;    // the random error's seed for this search
  Move best;        // the pick after the last completed iteration, 0 before
};
extern SkillInfo Skill;
// Advanced by every pick; only the start-up value is fixed.
extern uint64_t SkillSeed;

// Level for a rating in SKILL_ELO_MIN .. SKILL_ELO_MAX (clamped), by linear
// interpolation between the measured points.
double skill_level_for_elo(int elo);
// What the options ask for: UCI_Elo's level with UCI_LimitStrength, else Skill Level.
double skill_level_from_options(void);
// Fills Skill for a level and a new search (seed drawn from SkillSeed and key).
void skill_setup(SkillInfo *skill, double level, Key key);
// Lines to search: the MultiPV request, at least SKILL_MULTI_PV while weakened.
int skill_multi_pv(const SkillInfo *skill, int requested);
// Index of the root move to play among the first count (sorted best first):
// each line's value is raised by a share of its distance from the best and by
// a random error, both growing with the weakness; the highest result wins.
int skill_pick(const RootMove *rm, int count, double level, uint64_t *seed);
