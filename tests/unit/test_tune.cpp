// The table of tunable search values: the values the default build compiles
// are the rows' values, and every row is one a tuner can use.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "search/tune.h"

TEST(TuneTable, TheCompiledValuesAreTheRowsValues) {
  int i = 0;
#define CHECK_NETWORK(row, field, start, lo, hi, step) \
  EXPECT_STREQ(TuneRows[i].name, #row);                \
  EXPECT_EQ(NetworkValues.field, start) << #row;       \
  EXPECT_EQ(TuneRows[i].value, start) << #row;         \
  EXPECT_EQ(tune_value(i), start) << #row;             \
  i++;
#define CHECK_TIME(row, field, start, lo, hi, step) \
  EXPECT_STREQ(TuneRows[i].name, #row);             \
  EXPECT_EQ(TimeFactors.field, start) << #row;      \
  EXPECT_EQ(TuneRows[i].value, start) << #row;      \
  EXPECT_EQ(tune_value(i), start) << #row;          \
  i++;
  NETWORK_TUNABLES(CHECK_NETWORK)
  TIME_TUNABLES(CHECK_TIME)
#undef CHECK_NETWORK
#undef CHECK_TIME
  EXPECT_EQ(i, TUNE_COUNT);
}

TEST(TuneTable, EveryRowIsAUsableOption) {
  std::set<std::string> names;
  for (const TuneRow &r : TuneRows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(names.insert(r.name).second) << "named twice";
    // setoption reads "name" and "value" as keywords; options match without case.
    for (const char *c = r.name; *c; c++)
      EXPECT_TRUE(islower((unsigned char)*c) || isdigit((unsigned char)*c) || *c == '_');
    EXPECT_EQ(strstr(r.name, "name"), nullptr);
    EXPECT_EQ(strstr(r.name, "value"), nullptr);
    EXPECT_LE(r.min, r.value);
    EXPECT_LE(r.value, r.max);
    EXPECT_GT(r.step, 0);
    EXPECT_LE(r.step, r.max - r.min);
  }
}

// Any value a tuner may try keeps the search defined: divisors stay
// positive, a failed aspiration window always widens, and the improving
// clamp's bounds stay in order.
TEST(TuneTable, EveryValueInRangeKeepsTheSearchDefined) {
  auto row = [](const char *name) {
    for (const TuneRow &r : TuneRows)
      if (!strcmp(r.name, name)) return r;
    ADD_FAILURE() << name;
    return TuneRow{};
  };
  for (const char *positive : {"null_r_eval_step", "stat_score_per_ply", "lmr_divisor",
                               "move_importance_width", "move_horizon", "aspiration_delta"})
    EXPECT_GT(row(positive).min, 0) << positive;
  EXPECT_LE(row("improving_min").max, row("improving_max").min);
}
