#include <gtest/gtest.h>

#include <cstring>

#include "search/output.h"
#include "search/settings.h"
#include "search/timeman.h"
#include "threads/thread.h"
#include "search/limits.h"
#include "uci/options.h"

namespace {

struct TimeMan : ::testing::Test {
  SearchSettings saved;
  void SetUp() override {
    saved = search_settings;
    search_settings.move_overhead = 30;
    search_settings.min_thinking_time = 20;
    search_settings.slow_mover = 89;
    search_settings.nodes_time = 0;
    search_settings.ponder = 0;
    memset((void *)&Limits, 0, sizeof(Limits));
    Time = TimeManagement{};
    Signals.stop = 0;
  }
  void TearDown() override {
    search_settings = saved;
    memset((void *)&Limits, 0, sizeof(Limits));
    Time = TimeManagement{};
    Signals.stop = 0;
  }
};

TEST_F(TimeMan, BudgetFigures) {
  const struct {
    int time, inc, movestogo, ply, ponder;
    int optimum, maximum;
  } cases[] = {
      {60000, 0, 0, 0, 0, 1277, 7909},
      {60000, 0, 0, 0, 1, 1277 + 1277 / 4, 7909},
      // One move to go: all the time less the overhead (3 x 30), plus the minimum.
      {10000, 0, 1, 20, 0, 9930, 9930},
      // Less than the minimum thinking time left: the clock, not the minimum, decides.
      {5, 0, 0, 0, 0, 1, 1},
      // No clock at all (a bare go): the minimum thinking time.
      {0, 0, 0, 0, 0, 20, 20},
  };
  for (const auto &c : cases) {
    Limits.time[WHITE] = c.time;
    Limits.inc[WHITE] = c.inc;
    Limits.movestogo = c.movestogo;
    Limits.start_time = 12345;
    search_settings.ponder = c.ponder;
    time_init(WHITE, c.ply);
    EXPECT_EQ(Time.optimum_time, c.optimum) << c.time << " ms, ponder " << c.ponder;
    EXPECT_EQ(Time.maximum_time, c.maximum) << c.time << " ms, ponder " << c.ponder;
    EXPECT_EQ(Time.start_time, 12345);
    EXPECT_EQ(Time.on_clock != 0, c.time != 0);
  }
}

TEST_F(TimeMan, BudgetsNeverOutliveTheClock) {
  // Both budgets stop at the time left less the overhead, never below 1 ms;
  // where the clock allows them the budgets are untouched.
  const struct {
    int time, inc, overhead, min_thinking, ponder;
    int optimum, maximum;
  } cases[] = {
      {5, 0, 30, 20, 0, 1, 1},     // the minimum thinking time alone would give 20
      {50, 0, 30, 20, 0, 20, 20},  // exactly what is left after the overhead
      {500, 0, 30, 20, 0, 20, 20},
      {1300, 0, 30, 20, 0, 20, 25},
      {2000, 0, 30, 20, 0, 35, 119},
      {40, 0, 30, 20, 0, 10, 10},
      {5, 1000, 30, 20, 0, 1, 1},          // the increment arrives only after the move
      {5, 0, 0, 20, 0, 5, 5},              // no overhead: all of the clock
      {3000, 0, 5000, 20, 0, 1, 1},        // an overhead beyond the clock
      {2000, 0, 30, 5000, 0, 1970, 1970},  // a minimum thinking time beyond the clock
      {60, 0, 30, 20, 1, 25, 20},          // the ponder bonus fits
      {45, 0, 30, 20, 1, 15, 15},          // ... and gives way to the clock
  };
  for (const auto &c : cases) {
    Limits.time[WHITE] = Limits.time[BLACK] = c.time;
    Limits.inc[WHITE] = Limits.inc[BLACK] = c.inc;
    search_settings.move_overhead = c.overhead;
    search_settings.min_thinking_time = c.min_thinking;
    search_settings.ponder = c.ponder;
    time_init(WHITE, 0);
    EXPECT_EQ(Time.optimum_time, c.optimum) << c.time << " ms, overhead " << c.overhead;
    EXPECT_EQ(Time.maximum_time, c.maximum) << c.time << " ms, overhead " << c.overhead;
  }
}

TEST_F(TimeMan, BudgetsAreBoundedByClockAndIncreasing) {
  // More time or more increment never shrinks the budgets; they never exceed the clock.
  int last_opt = 0, last_max = 0;
  for (int t = 1000; t <= 2000000; t *= 3) {
    Limits.time[BLACK] = t;
    Limits.inc[BLACK] = 0;
    time_init(BLACK, 40);
    EXPECT_GE(Time.optimum_time, last_opt);
    EXPECT_GE(Time.maximum_time, last_max);
    EXPECT_LE(Time.optimum_time, Time.maximum_time);
    EXPECT_LE(Time.maximum_time, t - 30);
    last_opt = Time.optimum_time;
    last_max = Time.maximum_time;
  }
  // Absurd clocks do not overflow.
  Limits.time[BLACK] = INT32_MAX;
  Limits.inc[BLACK] = INT32_MAX;
  time_init(BLACK, 0);
  EXPECT_GT(Time.optimum_time, 0);
  EXPECT_LE(Time.optimum_time, Time.maximum_time);
}

TEST_F(TimeMan, RemainingShares) {
  // A single move to go takes everything for both kinds.
  EXPECT_EQ(remaining(5000, 1, 30, 100, TIME_OPTIMUM), 5000);
  EXPECT_EQ(remaining(5000, 1, 30, 100, TIME_MAXIMUM), 5000);
  EXPECT_EQ(remaining(0, 40, 30, 100, TIME_MAXIMUM), 0);
  EXPECT_EQ(remaining(5000, 1, 30, 0, TIME_OPTIMUM), 5000);  // unset option: still defined
  EXPECT_LT(remaining(5000, 40, 30, 100, TIME_OPTIMUM), remaining(5000, 40, 30, 100, TIME_MAXIMUM));
}

TEST_F(TimeMan, NodeBasedMode) {
  search_settings.nodes_time = 100;
  Limits.time[WHITE] = 60000;
  Limits.inc[WHITE] = 10;
  time_init(WHITE, 0);
  EXPECT_EQ(Time.available_nodes, 6000000);
  EXPECT_EQ(Limits.nodes_per_ms, 100);
  EXPECT_EQ(Limits.inc[WHITE], 1000);
  EXPECT_EQ(Limits.time[WHITE], 6000000);
  EXPECT_GT(Time.optimum_time, 60000);  // counted in nodes

  // Later searches of the game use what is left, not the clock.
  Time.available_nodes = 4000000;
  Limits.time[WHITE] = 1;
  Limits.inc[WHITE] = 10;
  time_init(WHITE, 2);
  EXPECT_EQ(Limits.time[WHITE], 4000000);
  const uint64_t used = threads_nodes_searched();
  time_update_nodes(WHITE);
  EXPECT_EQ(Time.available_nodes, 4000000 + 1000 - (int64_t)used);
  EXPECT_EQ(elapsed(), (int64_t)used);

  // A game budget already overspent leaves the least budget, not the minimum thinking time.
  Time.available_nodes = -5000;
  time_init(WHITE, 4);
  EXPECT_EQ(Time.optimum_time, 1);
  EXPECT_EQ(Time.maximum_time, 1);
}

TEST_F(TimeMan, TimeManagementInUse) {
  EXPECT_TRUE(time_management_in_use());
  int32_t LimitsType::*fields[] = {&LimitsType::movetime, &LimitsType::mate, &LimitsType::depth,
                                   &LimitsType::infinite};
  for (auto f : fields) {
    Limits.*f = 1;
    EXPECT_FALSE(time_management_in_use());
    Limits.*f = 0;
  }
  Limits.nodes = 1;
  EXPECT_FALSE(time_management_in_use());
  Limits.nodes = 0;

  // With the side to move's clock given the clock runs beside any other
  // limit (polyglot sends xboard's sd as a depth beside the clock), except
  // in an infinite search.
  Time.on_clock = 1;
  for (auto f : fields) {
    Limits.*f = 1;
    EXPECT_EQ(time_management_in_use(), f != &LimitsType::infinite);
    Limits.*f = 0;
  }
  Limits.nodes = 1;
  EXPECT_TRUE(time_management_in_use());
}

TEST_F(TimeMan, CheckTimeStops) {
  const int64_t now = now_ms();
  const struct {
    int64_t started_ago;
    int movetime, ponder, maximum;
    bool managed, on_clock, infinite, stops;
  } cases[] = {
      {100000, 1000, 0, 0, false, false, false, true},   // movetime used up
      {100000, 1000, 1, 0, false, false, false, false},  // pondering never stops on time
      {0, 100000000, 0, 0, false, false, false, false},  // movetime far away
      {100000, 0, 0, 5000, true, true, false, true},     // past the maximum
      {0, 0, 0, 100000000, true, true, false, false},    // maximum far away
      // A clock beside a depth limit (xboard's sd through polyglot): the clock still runs.
      {100000, 0, 0, 5000, false, true, false, true},
      {100000, 100000000, 0, 5000, false, true, false, true},  // ... and comes before a movetime
      {100000, 0, 0, 5000, false, false, false, false},        // no clock, only the depth
      {100000, 0, 1, 5000, false, true, false, false},         // pondering is not on my clock
      {100000, 0, 0, 5000, false, true, true, false},          // infinite waits for stop
  };
  for (const auto &c : cases) {
    memset((void *)&Limits, 0, sizeof(Limits));
    Limits.start_time = now - c.started_ago;
    Limits.movetime = c.movetime;
    Limits.ponder = c.ponder;
    Limits.infinite = c.infinite;
    if (!c.managed) Limits.depth = 100;
    Time.start_time = Limits.start_time;
    Time.maximum_time = c.maximum;
    Time.on_clock = c.on_clock;
    Signals.stop = 0;
    check_time();
    EXPECT_EQ(Signals.stop != 0, c.stops)
        << c.started_ago << " " << c.movetime << " " << c.maximum << " " << c.on_clock;
  }
  // The once-per-second hook remembers when it ran.
  EXPECT_GE(lastInfoTime, now - 100000);
}

}  // namespace
