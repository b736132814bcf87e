// Time management: properties of the budgets, the node-based mode, and when
// the clock check stops a search. Every test works on a job of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "search/pool.h"
#include "search/timeman.h"

namespace {

struct Clock {
  int time, inc, movestogo, ply;
  int overhead, min_thinking, ponder;
};

// The budget of white's move for clock c, from a fresh job.
TimeManagement budget(const Clock &c) {
  SearchJob job = search_job_defaults();
  job.settings.move_overhead = c.overhead;
  job.settings.min_thinking_time = c.min_thinking;
  job.settings.ponder = c.ponder;
  job.limits.time[WHITE] = c.time;
  job.limits.inc[WHITE] = c.inc;
  job.limits.movestogo = c.movestogo;
  job.limits.start_time = 12345;
  int64_t available_nodes = 0;
  time_init(&job, &available_nodes, WHITE, c.ply);
  return job.time;
}

std::string text(const Clock &c) {
  return std::to_string(c.time) + " ms + " + std::to_string(c.inc) + ", to go " +
         std::to_string(c.movestogo) + ", ply " + std::to_string(c.ply) + ", overhead " +
         std::to_string(c.overhead) + ", minimum " + std::to_string(c.min_thinking) + ", ponder " +
         std::to_string(c.ponder);
}

// Clocks from one that cannot pay the overhead to hours, at several stages
// of the game and settings.
std::vector<Clock> clocks() {
  std::vector<Clock> v;
  for (int time : {1, 5, 40, 45, 60, 500, 1300, 10000, 60000, 3600000})
    for (int inc : {0, 1000})
      for (int movestogo : {0, 1, 2, 40})
        for (int ply : {0, 40, 150})
          for (int overhead : {0, 30, 5000})
            for (int min_thinking : {0, 20, 5000})
              for (int ponder : {0, 1})
                v.push_back({time, inc, movestogo, ply, overhead, min_thinking, ponder});
  return v;
}

TEST(TimeBudget, NeverOutlivesTheClock) {
  // Both budgets stop at the time left less the overhead (the increment
  // arrives only after the move), but not below 1 ms unless the minimum
  // thinking time is 0; without pondering the optimum stays within the maximum.
  for (const Clock &c : clocks()) {
    const TimeManagement t = budget(c);
    const int cap = std::max(c.time - c.overhead, 1);
    EXPECT_GE(t.optimum_time, std::min(c.min_thinking, 1)) << text(c);
    EXPECT_GE(t.maximum_time, std::min(c.min_thinking, 1)) << text(c);
    EXPECT_LE(t.optimum_time, cap) << text(c);
    EXPECT_LE(t.maximum_time, cap) << text(c);
    if (!c.ponder) {
      EXPECT_LE(t.optimum_time, t.maximum_time) << text(c);
    }
    EXPECT_EQ(t.start_time, 12345);
    EXPECT_TRUE(t.on_clock);
  }
}

TEST(TimeBudget, MoreTimeOrIncrementNeverShrinksIt) {
  for (const Clock &c : clocks()) {
    Clock more_time = c, more_inc = c;
    more_time.time = c.time * 3;
    more_inc.inc = c.inc + 500;
    const TimeManagement t = budget(c), a = budget(more_time), b = budget(more_inc);
    EXPECT_GE(a.optimum_time, t.optimum_time) << text(c);
    EXPECT_GE(a.maximum_time, t.maximum_time) << text(c);
    EXPECT_GE(b.optimum_time, t.optimum_time) << text(c);
    EXPECT_GE(b.maximum_time, t.maximum_time) << text(c);
  }
}

TEST(TimeBudget, PonderingRaisesOnlyTheOptimum) {
  for (const Clock &c : clocks()) {
    if (c.ponder) continue;
    Clock pondering = c;
    pondering.ponder = 1;
    const TimeManagement t = budget(c), p = budget(pondering);
    EXPECT_GE(p.optimum_time, t.optimum_time) << text(c);
    EXPECT_EQ(p.maximum_time, t.maximum_time) << text(c);
  }
  // Where the clock leaves room, by a quarter.
  const TimeManagement t = budget({60000, 0, 0, 0, 30, 20, 0});
  const TimeManagement p = budget({60000, 0, 0, 0, 30, 20, 1});
  EXPECT_EQ(p.optimum_time, t.optimum_time + t.optimum_time / 4);
}

TEST(TimeBudget, ShareOfTheClock) {
  // A long game plans for many moves: a small share, with room to extend.
  const TimeManagement t = budget({60000, 0, 0, 0, 30, 20, 0});
  EXPECT_LT(t.optimum_time, 60000 / 20);
  EXPECT_GT(t.maximum_time, 2 * t.optimum_time);
  // One move to go: most of the clock, but the overhead is kept.
  for (int time : {1000, 10000, 60000}) {
    const TimeManagement last = budget({time, 0, 1, 20, 30, 20, 0});
    EXPECT_GE(last.optimum_time, (time - 30) * 9 / 10) << time;
    EXPECT_LE(last.maximum_time, time - 30) << time;
  }
  // Fewer moves to go, no smaller budget.
  int last_opt = 0;
  for (int movestogo : {40, 20, 10, 5, 2, 1}) {
    const TimeManagement m = budget({60000, 0, movestogo, 20, 30, 20, 0});
    EXPECT_GE(m.optimum_time, last_opt) << movestogo;
    last_opt = m.optimum_time;
  }
  // Absurd clocks do not overflow.
  const TimeManagement huge = budget({INT32_MAX, INT32_MAX, 0, 0, 30, 20, 0});
  EXPECT_GT(huge.optimum_time, 0);
  EXPECT_LE(huge.optimum_time, huge.maximum_time);
}

TEST(TimeBudget, WithoutAClockTheMinimumThinkingTime) {
  for (int min_thinking : {0, 20, 5000}) {
    const TimeManagement t = budget({0, 0, 0, 0, 30, min_thinking, 0});
    EXPECT_EQ(t.optimum_time, min_thinking);
    EXPECT_EQ(t.maximum_time, min_thinking);
    EXPECT_FALSE(t.on_clock);
  }
}

TEST(TimeBudget, RemainingShares) {
  // A single move to go takes everything for both kinds.
  EXPECT_EQ(remaining(5000, 1, 30, 100, TIME_OPTIMUM), 5000);
  EXPECT_EQ(remaining(5000, 1, 30, 100, TIME_MAXIMUM), 5000);
  EXPECT_EQ(remaining(0, 40, 30, 100, TIME_MAXIMUM), 0);
  EXPECT_EQ(remaining(5000, 1, 30, 0, TIME_OPTIMUM), 5000);  // unset option: still defined
  EXPECT_LT(remaining(5000, 40, 30, 100, TIME_OPTIMUM), remaining(5000, 40, 30, 100, TIME_MAXIMUM));
}

TEST(TimeBudget, NodeBasedMode) {
  SearchJob job = search_job_defaults();
  job.settings.nodes_time = 100;
  job.limits.time[WHITE] = 60000;
  job.limits.inc[WHITE] = 10;
  int64_t available = 0;
  time_init(&job, &available, WHITE, 0);
  // The game's budget is set once, and the search counts in nodes.
  EXPECT_EQ(available, 60000 * 100);
  EXPECT_EQ(job.limits.nodes_per_ms, 100);
  EXPECT_EQ(job.limits.inc[WHITE], 10 * 100);
  EXPECT_EQ(job.limits.time[WHITE], 60000 * 100);
  EXPECT_GT(job.time.optimum_time, 60000);

  // Later searches of the game use what is left, not the clock.
  SearchJob next = search_job_defaults();
  next.settings.nodes_time = 100;
  next.limits.time[WHITE] = 1;
  next.limits.inc[WHITE] = 10;
  available = 4000000;
  time_init(&next, &available, WHITE, 2);
  EXPECT_EQ(next.limits.time[WHITE], 4000000);
  time_update_nodes(&next, &available, WHITE, 250000);
  EXPECT_EQ(available, 4000000 + 1000 - 250000);
  EXPECT_EQ(elapsed(&next), (int64_t)threads_nodes_searched());

  // A game budget already overspent leaves the least budget, not the minimum thinking time.
  SearchJob late = search_job_defaults();
  late.settings.nodes_time = 100;
  available = -5000;
  time_init(&late, &available, WHITE, 4);
  EXPECT_EQ(late.time.optimum_time, 1);
  EXPECT_EQ(late.time.maximum_time, 1);
}

TEST(TimeBudget, TimeManagementInUse) {
  SearchJob job = search_job_defaults();
  EXPECT_TRUE(time_management_in_use(&job));
  int32_t LimitsType::*fields[] = {&LimitsType::movetime, &LimitsType::mate, &LimitsType::depth,
                                   &LimitsType::infinite};
  for (auto f : fields) {
    job.limits.*f = 1;
    EXPECT_FALSE(time_management_in_use(&job));
    job.limits.*f = 0;
  }
  job.limits.nodes = 1;
  EXPECT_FALSE(time_management_in_use(&job));
  job.limits.nodes = 0;

  // With the side to move's clock given the clock runs beside any other
  // limit (polyglot sends xboard's sd as a depth beside the clock), except
  // in an infinite search.
  job.time.on_clock = 1;
  for (auto f : fields) {
    job.limits.*f = 1;
    EXPECT_EQ(time_management_in_use(&job), f != &LimitsType::infinite);
    job.limits.*f = 0;
  }
  job.limits.nodes = 1;
  EXPECT_TRUE(time_management_in_use(&job));
}

TEST(TimeBudget, CheckTimeStops) {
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
    SearchJob job = search_job_defaults();
    job.limits.start_time = now - c.started_ago;
    job.limits.movetime = c.movetime;
    job.limits.ponder = c.ponder;
    job.limits.infinite = c.infinite;
    if (!c.managed) job.limits.depth = 100;
    job.time.start_time = job.limits.start_time;
    job.time.maximum_time = c.maximum;
    job.time.on_clock = c.on_clock;
    Signals.stop = 0;
    check_time(&job);
    EXPECT_EQ(Signals.stop != 0, c.stops)
        << c.started_ago << " " << c.movetime << " " << c.maximum << " " << c.on_clock;
  }
  Signals.stop = 0;
  // The once-per-second hook remembers when it ran.
  EXPECT_GE(lastInfoTime, now - 100000);
}

}  // namespace
