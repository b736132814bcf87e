// Chosen strength: below level 20 the search looks at a few lines to a depth
// that grows with the level, and the move played is picked among them with a
// pseudo-random error that grows with the weakness.
#pragma once

#include <cstdint>

#include "board/types.h"

struct RootMove;

constexpr double SKILL_MAX_LEVEL = 20.0;
// Lines searched while weakened (more when MultiPV asks for more).
constexpr int SKILL_MULTI_PV = 4;

// The rating of each level on the rating lists' scale, at 10 s + 0.1 s per
// game. Levels 6 to 19 were measured against engines of published rating
// (tools/match.py; the README names them); levels 0 to 5 lie below the
// weakest of them and come from self-play steps down from level 6. The
// table is a monotone fit of those points: where a level measured below the
// one beneath it (5 and 6, 17 and 18, each pair at one depth and within the
// error of each other) the pair takes their weighted mean, 10 apart. Those
// series ran on a fully loaded machine, which slows the anchors, who play on
// the clock, and not a level, whose depth limit gives the same moves however
// slow the machine: later checks put the levels 95 +- 32 lower, so every
// point lies 100 below its measured rating. UCI_Elo
// spans the table; full strength (level 20) lies beyond its range, as
// UCI_LimitStrength always limits.
constexpr int SKILL_ELO_POINTS = 20;
constexpr int SkillEloLevel[SKILL_ELO_POINTS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr int SkillElo[SKILL_ELO_POINTS] = {980,  1040, 1080, 1120, 1170, 1340, 1350,
                                            1420, 1430, 1620, 1790, 1820, 1940, 2030,
                                            2360, 2540, 2570, 2790, 2800, 3070};
constexpr int SKILL_ELO_MIN = SkillElo[0];
constexpr int SKILL_ELO_MAX = SkillElo[SKILL_ELO_POINTS - 1];

constexpr bool skill_points_rise(void) {
  for (int i = 1; i < SKILL_ELO_POINTS; i++)
    if (SkillElo[i] <= SkillElo[i - 1] || SkillEloLevel[i] <= SkillEloLevel[i - 1]) return false;
  return SkillEloLevel[SKILL_ELO_POINTS - 1] < 20;
}
static_assert(skill_points_rise(), "each point lies above the one below, all below full strength");

// The strength of one search; set by the main thread before the helpers
// wake, read by every thread.
struct SkillInfo {
  int32_t enabled;  // level below 20
  int32_t depth;    // deepest iteration the main thread starts
  double level;     // 0 .. 20, fractional when it comes from UCI_Elo
  uint64_t seed;    // the random error's seed for this search
  Move best;        // the pick after the last completed iteration, 0 before
};
// Start of the seed source of skill_setup.
constexpr uint64_t SKILL_SEED_START = 0x5deece66dULL;

// Level for a rating in SKILL_ELO_MIN .. SKILL_ELO_MAX (clamped), by linear
// interpolation between the measured points.
double skill_level_for_elo(int elo);
// The level the options ask for: UCI_Elo's with UCI_LimitStrength, else Skill Level.
double skill_level_asked(int skill_level, bool limit_strength, int elo);
// Fills skill for a level and a new search; its seed comes from key and the
// next number of *seed_source.
void skill_setup(SkillInfo *skill, double level, Key key, uint64_t *seed_source);
// Milliseconds a weakened search on the clock takes at least: a share of the
// move's optimum time that grows with the level, so that weak play is not
// instant play. Its choice is made before; the wait only paces the game.
int64_t skill_think_time(double level, int64_t optimum);
// Lines to search: the MultiPV request, at least SKILL_MULTI_PV while weakened.
int skill_multi_pv(const SkillInfo *skill, int requested);
// The pick's two errors at a level: the share of a line's loss that it
// overlooks and the largest random error (centipawns); both 0 at level 20.
struct SkillError {
  double overlooked;
  double random_max;
};
SkillError skill_error(double level);
// Index of the root move to play among the first count (sorted best first):
// each line's value is raised by a share of its distance from the best and by
// a random error, both growing with the weakness; the highest result wins.
int skill_pick(const RootMove *rm, int count, double level, uint64_t *seed);
