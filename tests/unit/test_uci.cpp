// Parsing of "go" (every keyword, values out of range, carriage returns) and
// of setoption values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "board/position.h"
#include "uci/options.h"
#include "uci/uci.h"

namespace {
struct UciEnv : ::testing::Environment {
  void SetUp() override { engine_startup(); }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new UciEnv);

struct StartPos {
  State st[4];
  Pos pos;
  StartPos() { pos_setup(&pos, st, 4, 1, nullptr, StartFEN, 0); }
};

LimitsType parse(const char *text) {
  static StartPos start;
  std::string copy = text;
  LimitsType l;
  memset((void *)&l, 0x55, sizeof(l));  // every field must be written
  l.start_time = 1234;
  parse_go(&start.pos, copy.data(), &l);
  return l;
}
}  // namespace

TEST(ParseGo, EveryKeyword) {
  LimitsType l = parse(
      "wtime 1000 btime 2000 winc 10 binc 20 movestogo 30 depth 7 nodes 5000 "
      "movetime 400 mate 3 infinite ponder");
  EXPECT_EQ(l.time[WHITE], 1000);
  EXPECT_EQ(l.time[BLACK], 2000);
  EXPECT_EQ(l.inc[WHITE], 10);
  EXPECT_EQ(l.inc[BLACK], 20);
  EXPECT_EQ(l.movestogo, 30);
  EXPECT_EQ(l.depth, 7);
  EXPECT_EQ(l.nodes, 5000);
  EXPECT_EQ(l.movetime, 400);
  EXPECT_EQ(l.mate, 3);
  EXPECT_EQ(l.infinite, 1);
  EXPECT_EQ(l.ponder, 1);
  EXPECT_EQ(l.nodes_per_ms, 0);
  EXPECT_EQ(l.searchmoves_count, 0);
  EXPECT_EQ(l.start_time, 1234);
}

TEST(ParseGo, ValuesOutOfRangeAreClampedOrAbsent) {
  const struct {
    const char *text;
    int64_t LimitsType::*wide;
    int32_t LimitsType::*field;
    int64_t want;
  } cases[] = {
      // The node limit keeps all 64 bits and saturates beyond them.
      {"nodes 3000000000", &LimitsType::nodes, nullptr, 3000000000LL},
      {"nodes 99999999999999999999999", &LimitsType::nodes, nullptr, LLONG_MAX},
      {"nodes -5", &LimitsType::nodes, nullptr, 0},
      // A mate distance whose double would overflow means "any mate".
      {"mate 2147483647", nullptr, &LimitsType::mate, 10000},
      {"mate -3", nullptr, &LimitsType::mate, 0},
      {"movestogo 0", nullptr, &LimitsType::movestogo, 0},
      {"movestogo -4", nullptr, &LimitsType::movestogo, 0},
      {"depth -1", nullptr, &LimitsType::depth, 0},
      {"depth 0", nullptr, &LimitsType::depth, 0},
      {"depth 99999999999", nullptr, &LimitsType::depth, INT32_MAX},
      {"movetime -100", nullptr, &LimitsType::movetime, 0},
      {"movetime 0", nullptr, &LimitsType::movetime, 0},
  };
  for (auto &c : cases) {
    LimitsType l = parse(c.text);
    EXPECT_EQ(c.wide ? l.*c.wide : (int64_t)(l.*c.field), c.want) << c.text;
  }
  EXPECT_EQ(parse("wtime -20 btime 5").time[WHITE], 1);  // a fallen flag is almost no time
  EXPECT_EQ(parse("wtime 0 btime 5").time[WHITE], 1);
  EXPECT_EQ(parse("btime 5").time[WHITE], 0);  // not given
  EXPECT_EQ(parse("wtime 99999999999").time[WHITE], INT32_MAX);
  EXPECT_EQ(parse("winc -50").inc[WHITE], 0);
  EXPECT_EQ(parse("btime").time[BLACK], 0);  // a keyword without its value
}

// A value that is no whole number or out of range is refused in one line
// and counts as absent; a word in a value's place is read as a keyword.
TEST(ParseGo, MalformedValuesAreRefusedInOneLine) {
  const struct {
    const char *text;
    const char *said;  // the refusal, or "" for none
  } cases[] = {
      {"depth 0", "go depth: 0 (a whole number of at least 1)"},
      {"depth -3", "go depth: -3 (a whole number of at least 1)"},
      {"depth abc", "go depth: abc (a whole number of at least 1)"},
      {"depth 5abc", "go depth: 5abc (a whole number of at least 1)"},
      {"depth", "go depth: <empty> (a whole number of at least 1)"},
      {"nodes 1e6", "go nodes: 1e6 (a whole number of at least 1)"},
      {"nodes 0", "go nodes: 0 (a whole number of at least 1)"},
      {"movetime 0", "go movetime: 0 (a whole number of at least 1)"},
      {"mate 0", "go mate: 0 (a whole number of at least 1)"},
      {"movestogo 0", "go movestogo: 0 (a whole number of at least 1)"},
      {"winc -5", "go winc: -5 (a whole number of at least 0)"},
      {"wtime 1.5", "go wtime: 1.5 (a whole number)"},
      {"wtime -100", ""},  // a fallen flag: almost no time
      {"winc 0", ""},
      {"depth +7", ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    parse(c.text);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, *c.said ? "info string Invalid value for " + std::string(c.said) + "\n" : "")
        << c.text;
  }
  testing::internal::CaptureStdout();
  LimitsType l = parse("depth infinite movetime searchmoves e2e4");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(l.depth, 0);
  EXPECT_EQ(l.infinite, 1);
  EXPECT_EQ(l.movetime, 0);
  EXPECT_EQ(l.searchmoves_count, 1);
}

TEST(ParseGo, SearchmovesAndCarriageReturns) {
  LimitsType l = parse("depth 5\r searchmoves e2e4 e2e5 g1f3\r");
  EXPECT_EQ(l.depth, 5);
  ASSERT_EQ(l.searchmoves_count, 3);
  EXPECT_NE(l.searchmoves[0], 0u);
  EXPECT_EQ(l.searchmoves[1], 0u);  // not a legal move
  EXPECT_NE(l.searchmoves[2], 0u);  // the carriage return is no part of the move
  // Everything after "searchmoves" is a move, even keywords.
  l = parse("searchmoves e2e4 depth 5");
  EXPECT_EQ(l.depth, 0);
  EXPECT_EQ(l.searchmoves_count, 3);
}

// --- setoption values ---------------------------------------------------------

namespace {
void options_ready() {
  if (!option_value(OPT_HASH)) engine_options_init();  // every spin row starts at or above 1
}

// Sets name to text; returns what it printed.
std::string set(const char *name, const char *text) {
  testing::internal::CaptureStdout();
  option_set(name, text);
  return testing::internal::GetCapturedStdout();
}
}  // namespace

// Only a whole decimal number in range sets a spin option; anything else
// keeps the value and says so in one line.
TEST(SetOption, SpinValuesAreWholeNumbersInRange) {
  options_ready();
  const struct {
    int option;
    const char *name;
    int start;
    const char *text;
    int value;  // after the text; refused when it is start
  } cases[] = {
      {OPT_SKILL_LEVEL, "Skill Level", 20, "abc", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "<empty>", 20},  // no value at all
      {OPT_SKILL_LEVEL, "Skill Level", 20, "0x10", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "1e1", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "5abc", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "5.0", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "5 6", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "21", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "-1", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "99999999999999999999", 20},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "+5", 5},
      {OPT_SKILL_LEVEL, "Skill Level", 20, " 7\t ", 7},
      {OPT_SKILL_LEVEL, "Skill Level", 20, "-0", 0},
      {OPT_MOVE_OVERHEAD, "Move Overhead", 30, "abc", 30},
      {OPT_MOVE_OVERHEAD, "Move Overhead", 30, "5001", 30},
      {OPT_MOVE_OVERHEAD, "Move Overhead", 30, "0100", 100},
      {OPT_MIN_THINKING_TIME, "Minimum Thinking Time", 20, "1e3", 20},
      {OPT_NODES_TIME, "nodestime", 0, "0x10", 0},
      {OPT_CONTEMPT, "Contempt", 0, "--5", 0},
      {OPT_CONTEMPT, "Contempt", 0, "-101", 0},
      {OPT_CONTEMPT, "Contempt", 0, "-100", -100},
      {OPT_TB_PROBE_LIMIT, "KolvanProbeLimit", 6, "5abc", 6},
      {OPT_TB_PROBE_LIMIT, "KolvanProbeLimit", 6, "0", 0},
  };
  for (const auto &c : cases) {
    set(c.name, std::to_string(c.start).c_str());
    ASSERT_EQ(option_value(c.option), c.start) << c.name;
    const std::string out = set(c.name, c.text);
    EXPECT_EQ(option_value(c.option), c.value) << c.name << " " << c.text;
    if (c.value == c.start)
      EXPECT_EQ(out.rfind("info string Invalid value for " + std::string(c.name) + ": ", 0), 0u)
          << c.name << " " << c.text << ": " << out;
    else
      EXPECT_EQ(out, "") << c.name << " " << c.text;
    EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 1) << out;
    set(c.name, std::to_string(c.start).c_str());
  }
  EXPECT_EQ(set("Skill Level", "abc"),
            "info string Invalid value for Skill Level: abc (a whole number from 0 to 20)\n");
}

TEST(SetOption, CheckAndStringValuesLoseSurroundingBlanks) {
  options_ready();
  EXPECT_EQ(set("UCI_Chess960", "true \t"), "");
  EXPECT_EQ(option_value(OPT_CHESS960), 1);
  EXPECT_EQ(set("UCI_Chess960", "TRUE"),
            "info string Invalid value for UCI_Chess960: TRUE (true or false)\n");
  EXPECT_EQ(option_value(OPT_CHESS960), 1);
  set("UCI_Chess960", "false");
  EXPECT_EQ(option_value(OPT_CHESS960), 0);

  set("KolvanPath", "  /nonexistent/tb \t");
  EXPECT_STREQ(options_map[OPT_TB_PATH].val_string, "/nonexistent/tb");
  set("KolvanPath", "   ");
  EXPECT_STREQ(options_map[OPT_TB_PATH].val_string, "<empty>");
}
