// Chosen strength: the level in force, its depth limit and the weakened pick.
#include "search/skill.h"

#include <algorithm>
#include <cmath>

#include "board/bitboard.h"
#include "search/search.h"

double skill_level_for_elo(int elo) {
  const int e = std::clamp(elo, SKILL_ELO_MIN, SKILL_ELO_MAX);
  int i = 0;
  while (i < SKILL_ELO_POINTS - 2 && e > SkillElo[i + 1]) i++;
  const double t = double(e - SkillElo[i]) / (SkillElo[i + 1] - SkillElo[i]);
  return SkillEloLevel[i] + t * (SkillEloLevel[i + 1] - SkillEloLevel[i]);
}

double skill_level_asked(int skill_level, bool limit_strength, int elo) {
  return limit_strength ? skill_level_for_elo(elo) : skill_level;
}

void skill_setup(SkillInfo *skill, double level, Key key, uint64_t *seed_source) {
  skill->level = std::clamp(level, 0.0, SKILL_MAX_LEVEL);
  skill->enabled = skill->level < SKILL_MAX_LEVEL;
  // Level 0 looks one move ahead, level 19 twelve. A fractional level (from
  // UCI_Elo) takes the depth of the nearest whole one: the depth sets most
  // of the strength, so a rating between two levels of different depths
  // plays at most half the step away from what it asks for.
  const int whole = std::min((int)std::floor(skill->level + 0.5), (int)SKILL_MAX_LEVEL - 1);
  skill->depth = skill->enabled ? 1 + whole * 3 / 5 : 0;
  skill->best = 0;
  if (!skill->enabled) return;
  // The same position gets another error in the next search; xorshift needs a non-zero state.
  skill->seed = prng_rand(seed_source) ^ key;
  if (!skill->seed) skill->seed = *seed_source;
}

int64_t skill_think_time(double level, int64_t optimum) {
  // A fifth of the budget at level 0, three quarters at level 19.
  const double share = 0.2 + 0.029 * std::clamp(level, 0.0, SKILL_MAX_LEVEL);
  return optimum > 0 ? (int64_t)(share * (double)optimum) : 0;
}

int skill_multi_pv(const SkillInfo *skill, int requested) {
  return skill->enabled ? std::max(requested, SKILL_MULTI_PV) : requested;
}

// A line's value: this iteration's score, or the last one's when it has none.
static Value line_value(const RootMove *rm) {
  return rm->score != -INFINITE_VALUE ? rm->score : rm->previous_score;
}

SkillError skill_error(double level) {
  // 1 at level 0, falling to 0 at level 20; steepest near the top, where
  // the levels would otherwise bunch together.
  const double weakness =
      std::sqrt((SKILL_MAX_LEVEL - std::clamp(level, 0.0, SKILL_MAX_LEVEL)) / SKILL_MAX_LEVEL);
  // The weakest level sees only a fifth of how much worse a line is, and
  // errs by up to 320 (a pawn and a third); level 19 sees 82% and errs by 72.
  return {weakness * 0.8, weakness * 320};
}

int skill_pick(const RootMove *rm, int count, double level, uint64_t *seed) {
  const SkillError err = skill_error(level);
  Value top = -INFINITE_VALUE;
  for (int i = 0; i < count; i++) top = std::max(top, line_value(&rm[i]));

  int best = 0;
  double best_key = -1e9;
  for (int i = 0; i < count; i++) {
    const Value v = line_value(&rm[i]);
    if (v == -INFINITE_VALUE) continue;
    const double error = double(prng_rand(seed) >> 11) * 0x1p-53 * err.random_max;
    const double key = v + double(top - v) * err.overlooked + error;
    if (key > best_key) {
      best_key = key;
      best = i;
    }
  }
  return best;
}
