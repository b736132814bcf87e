// Chosen strength: levels from the options and from UCI_Elo, the level's
// depth and line count, and the weakened pick among root moves.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "search/search.h"
#include "search/skill.h"

namespace {

TEST(Skill, EloMapsOntoLevelsBetweenTheMeasuredPoints) {
  for (int i = 0; i < SKILL_ELO_POINTS; i++)
    EXPECT_DOUBLE_EQ(skill_level_for_elo(SkillElo[i]), SkillEloLevel[i]);
  // Halfway between two points is halfway between their levels.
  const double mid = skill_level_for_elo((SkillElo[1] + SkillElo[2]) / 2);
  EXPECT_NEAR(mid, (SkillEloLevel[1] + SkillEloLevel[2]) / 2.0, 0.01);
  // Outside the range: the ends.
  EXPECT_DOUBLE_EQ(skill_level_for_elo(SKILL_ELO_MIN - 500), 0.0);
  EXPECT_DOUBLE_EQ(skill_level_for_elo(SKILL_ELO_MAX + 500), SkillEloLevel[SKILL_ELO_POINTS - 1]);
  // Rising with the rating, and always a weakened level.
  double last = -1;
  for (int e = SKILL_ELO_MIN; e <= SKILL_ELO_MAX; e += 7) {
    const double l = skill_level_for_elo(e);
    EXPECT_GT(l, last) << e;
    EXPECT_LT(l, SKILL_MAX_LEVEL) << e;
    last = l;
  }
}

TEST(Skill, RatingToLevel) {
  // The measured points, between them, and beyond both ends.
  const struct {
    int elo;
    double level;
  } cases[] = {{980, 0.0},   {900, 0.0},   {-5000, 0.0}, {1010, 0.5},  {1060, 1.5},
               {1620, 9.0},  {1705, 9.5},  {1940, 12.0}, {2195, 13.5}, {2450, 14.5},
               {2680, 16.5}, {2935, 18.5}, {3070, 19.0}, {3071, 19.0}, {9999, 19.0}};
  for (const auto &c : cases) EXPECT_NEAR(skill_level_for_elo(c.elo), c.level, 1e-9) << c.elo;
  EXPECT_EQ(SKILL_ELO_MIN, 980);
  EXPECT_EQ(SKILL_ELO_MAX, 3070);
}

TEST(Skill, LevelAskedByTheOptions) {
  const struct {
    int skill, limit, elo;
    double level;
  } cases[] = {
      {20, 0, SKILL_ELO_MIN, 20.0},  // UCI_Elo counts only with UCI_LimitStrength
      {7, 0, SKILL_ELO_MAX, 7.0},
      {20, 1, SKILL_ELO_MIN, 0.0},  // and then Skill Level does not
      {3, 1, SkillElo[2], (double)SkillEloLevel[2]},
      {0, 1, SKILL_ELO_MAX, (double)SkillEloLevel[SKILL_ELO_POINTS - 1]},
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(skill_level_asked(c.skill, c.limit, c.elo), c.level)
        << c.skill << " " << c.limit << " " << c.elo;
}

TEST(Skill, SetupDepthAndLines) {
  const struct {
    double level;
    bool enabled;
    int depth;
  } cases[] = {{20.0, false, 0}, {0.0, true, 1},   {4.4, true, 3},    {4.5, true, 4},
               {4.9, true, 4},   {5.0, true, 4},   {10.0, true, 7},   {14.49, true, 9},
               {14.5, true, 10}, {19.0, true, 12}, {19.99, true, 12}, {-3.0, true, 1},
               {25.0, false, 0}};
  for (const auto &c : cases) {
    SkillInfo s = {};
    uint64_t seed = SKILL_SEED_START;
    skill_setup(&s, c.level, 0x1234, &seed);
    EXPECT_EQ(s.enabled != 0, c.enabled) << c.level;
    EXPECT_EQ(s.depth, c.depth) << c.level;
    EXPECT_EQ(s.best, 0u);
    EXPECT_EQ(skill_multi_pv(&s, 1), c.enabled ? SKILL_MULTI_PV : 1) << c.level;
    EXPECT_EQ(skill_multi_pv(&s, 9), 9) << c.level;
    if (c.enabled) {
      EXPECT_NE(s.seed, 0u);
    }
  }
  // Each search draws a new seed, also for the same position.
  SkillInfo a = {}, b = {};
  uint64_t seed = SKILL_SEED_START;
  skill_setup(&a, 3.0, 0x1234, &seed);
  skill_setup(&b, 3.0, 0x1234, &seed);
  EXPECT_NE(a.seed, b.seed);
}

TEST(Skill, ErrorsShrinkWithTheLevel) {
  const struct {
    double level, overlooked, random_max;
  } cases[] = {{0.0, 0.8, 320.0},         {-1.0, 0.8, 320.0}, {5.0, 0.69282, 277.128},
               {10.0, 0.565685, 226.274}, {15.0, 0.4, 160.0}, {19.0, 0.178885, 71.5542},
               {19.5, 0.126491, 50.5964}, {20.0, 0.0, 0.0},   {21.0, 0.0, 0.0}};
  for (const auto &c : cases) {
    const SkillError e = skill_error(c.level);
    EXPECT_NEAR(e.overlooked, c.overlooked, 1e-5) << c.level;
    EXPECT_NEAR(e.random_max, c.random_max, 1e-3) << c.level;
  }
}

TEST(Skill, ThinkTimeGrowsWithTheLevel) {
  const struct {
    double level;
    int64_t optimum, ms;
  } cases[] = {{0.0, 1000, 200},  {10.0, 1000, 490}, {19.0, 1000, 751}, {19.0, 0, 0},
               {-2.0, 1000, 200}, {5.5, 20, 7},      {0.0, 2, 0},       {30.0, 1000, 780}};
  for (const auto &c : cases)
    EXPECT_EQ(skill_think_time(c.level, c.optimum), c.ms) << c.level << " " << c.optimum;
}

struct SkillPick : ::testing::Test {
  std::unique_ptr<RootMoves> rms{new RootMoves()};

  void lines(std::initializer_list<Value> scores) {
    rms->size = 0;
    for (Value v : scores) {
      RootMove &rm = rms->move[rms->size];
      rm = RootMove();
      rm.score = rm.previous_score = v;
      rm.pv_size = 1;
      rm.pv[0] = (Move)(100 + rms->size);
      rms->size++;
    }
  }

  // How often each line is picked over many seeds.
  std::vector<int> counts(double level, int tries = 2000) {
    std::vector<int> n(rms->size, 0);
    uint64_t seed = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < tries; i++) n[skill_pick(rms->move, rms->size, level, &seed)]++;
    return n;
  }
};

TEST_F(SkillPick, WeakLevelsErrMoreOften) {
  lines({40, 20, 0, -40});
  const std::vector<int> weak = counts(0.0), strong = counts(19.0), best = counts(SKILL_MAX_LEVEL);
  EXPECT_LT(weak[0], 1500);  // level 0 often plays another line
  EXPECT_GT(weak[3], 0);
  EXPECT_GT(strong[0], weak[0]);
  EXPECT_EQ(best[0], 2000);  // without weakness the best line always wins
}

TEST_F(SkillPick, NoLevelGivesUpALargeAmount) {
  // Level 0 discounts four fifths of the loss and errs by at most 320.
  lines({0, -1700, -1800, -2500});
  EXPECT_EQ(counts(0.0)[0], 2000);
  lines({mate_in(3), 200, 150, 100});
  EXPECT_EQ(counts(0.0)[0], 2000);
}

TEST_F(SkillPick, LinesWithoutAScoreUseTheLastOneOrAreSkipped) {
  lines({10, 0, 0});
  rms->move[0].score = -INFINITE_VALUE;  // failed in a stopped iteration
  rms->move[0].previous_score = 2000;
  rms->move[2].score = rms->move[2].previous_score = -INFINITE_VALUE;
  const std::vector<int> n = counts(0.0);
  EXPECT_EQ(n[0], 2000);
  EXPECT_EQ(n[2], 0);
  lines({-INFINITE_VALUE});
  EXPECT_EQ(counts(0.0)[0], 2000);  // nothing to choose: the first
}

TEST_F(SkillPick, SameSeedSamePick) {
  lines({30, 25, 20, 15, 10});
  for (uint64_t s = 1; s < 50; s++) {
    uint64_t a = s, b = s;
    EXPECT_EQ(skill_pick(rms->move, rms->size, 2.5, &a), skill_pick(rms->move, rms->size, 2.5, &b));
    EXPECT_EQ(a, b);
  }
}

}  // namespace
