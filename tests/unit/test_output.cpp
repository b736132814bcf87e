#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "search/output.h"
#include "search/settings.h"
#include "search/search.h"
#include "search/timeman.h"
#include "tablebases/tbprobe.h"
#include "search/limits.h"
#include "uci/options.h"

namespace {

// Centipawns are v * 100 / 248 cut toward zero: -3 gives -300 / 248 = -1, and -1 gives 0. From
// 31872 up the score is a mate, counted in moves rather than plies: 32000 - 31997 = 3 plies, shown
// as mate 2. On the losing side the halving rounds down, so -31997 is mate -1.
TEST(Output, UciValue) {
  const struct {
    Value v;
    const char *text;
  } cases[] = {
      {0, "cp 0"},
      {248, "cp 100"},
      {-1, "cp 0"},
      {-3, "cp -1"},
      {31871, "cp 12851"},
      {-31871, "cp -12851"},
      {31872, "mate 64"},
      {-31872, "mate -64"},
      {31998, "mate 1"},
      {31999, "mate 1"},
      {31997, "mate 2"},
      {-31997, "mate -1"},
      {-31998, "mate -1"},
      {-32000, "mate 0"},
      {-31999, "mate 0"},
      // Beyond the reachable scores: the best still mates, the worst is still mated.
      {32000, "mate 1"},
      {32001, "mate 1"},
      {INT32_MAX, "mate 1"},
      {-32001, "mate 0"},
      {-32002, "mate 0"},
      {INT32_MIN, "mate 0"},
  };
  char buf[UCI_VALUE_BUF];
  for (const auto &c : cases) EXPECT_STREQ(uci_value(buf, c.v), c.text) << c.v;
}

// Win/draw/loss: per mille summing to 1000, the same read from either side,
// more winning with more score, and certain for mates and tablebase wins.
TEST(Output, WinDrawLoss) {
  for (int network = 0; network < 2; network++)
    for (int material = 0; material <= 80; material += 4) {
      int last_win = -1, last_loss = 1001;
      for (Value v = -3000; v <= 3000; v += 25) {
        int w[3], m[3];
        wdl_of(v, material, network, w);
        wdl_of(-v, material, network, m);
        EXPECT_EQ(w[0] + w[1] + w[2], 1000) << v;
        EXPECT_TRUE(w[0] >= 0 && w[1] >= 0 && w[2] >= 0) << v;
        EXPECT_TRUE(w[0] == m[2] && w[1] == m[1] && w[2] == m[0]) << v;
        EXPECT_GE(w[0], last_win) << v;
        EXPECT_LE(w[2], last_loss) << v;
        last_win = w[0], last_loss = w[2];
      }
      int even[3];
      wdl_of(0, material, network, even);
      EXPECT_GT(even[1], 0);
    }
  // A pawn up in a middlegame wins more often than it loses, but not always.
  int pawn[3];
  wdl_of(PAWN_VALUE_EG, 58, true, pawn);
  EXPECT_GT(pawn[0], pawn[2]);
  EXPECT_LT(pawn[0], 1000);
  const struct {
    Value v;
    int w, d, l;
  } certain[] = {{MATE_VALUE - 1, 1000, 0, 0},
                 {-MATE_VALUE, 0, 0, 1000},
                 {TB_WIN_VALUE, 1000, 0, 0},
                 {-TB_WIN_VALUE, 0, 0, 1000}};
  for (const auto &c : certain) {
    int w[3];
    wdl_of(c.v, 40, false, w);
    EXPECT_TRUE(w[0] == c.w && w[1] == c.d && w[2] == c.l) << c.v;
  }
}

// With the 50-move rule, ranks from 900 up show 31871, the highest score still printed as
// centipawns. The lower winning ranks fit max(3, rank - 800) * 248 / 200: 899 gives 99 * 248 / 200
// = 122, and 1 gives 3. Without the rule, rank 1 already counts as a full win.
TEST(Output, TablebaseDisplayValue) {
  const struct {
    int rank;
    bool rule50;
    Value v;
  } cases[] = {
      {1000, true, 31871},  {900, true, 31871}, {899, true, 122}, {801, true, 3},
      {1, true, 3},         {0, true, 0},       {-1, true, -3},   {-899, true, -122},
      {-900, true, -31871}, {1, false, 31871},  {0, false, 0},    {-1, false, -31871},
  };
  for (const auto &c : cases) EXPECT_EQ(tb_display_value(c.rank, c.rule50), c.v) << c.rank;
}

struct PvLines : ::testing::Test {
  SearchThread th{};
  SearchJob job = search_job_defaults();
  std::unique_ptr<RootMoves> rms{new RootMoves()};

  void SetUp() override {
    th.job = &job;
    th.root_moves = rms.get();
    th.max_ply = 7;
    const Move pvs[4][2] = {{make_move(SQ_E2, SQ_E4), make_move(SQ_E7, SQ_E5)},
                            {make_move(SQ_D2, SQ_D4), 0},
                            {make_move(SQ_G1, SQ_F3), 0},
                            {make_move(SQ_A7, SQ_A8) | PROMOTION, 0}};
    // The first two columns become score and previous_score; the third is not read.
    // -INFINITE_VALUE marks a move that has no score at this depth.
    const int scores[4][3] = {
        {50, 40, 0}, {30, 20, 0}, {-INFINITE_VALUE, 10, 0}, {-INFINITE_VALUE, 5, 0}};
    rms->size = 4;
    for (int i = 0; i < 4; i++) {
      RootMove &rm = rms->move[i];
      // A zero second move means the line is one move long.
      rm.pv_size = pvs[i][1] ? 2 : 1;
      rm.pv[0] = pvs[i][0];
      rm.pv[1] = pvs[i][1];
      rm.score = scores[i][0];
      rm.previous_score = scores[i][1];
    }
    // Node-based time: the time shown is the node count plus one, no clock involved.
    job.limits.nodes_per_ms = 1;
    // One fewer than the root moves, so the fourth move appears only in a test that raises the
    // limit.
    job.settings.multi_pv = 3;
  }

  std::string print(Depth d, Value alpha, Value beta) {
    testing::internal::CaptureStdout();
    uci_print_pv(&th, d, alpha, beta);
    return testing::internal::GetCapturedStdout();
  }
  // The counters part of a line, as it must read now.
  static std::string counters() {
    // Must be called when the node counts are those the printed line will see. The added one also
    // keeps the nps division from dividing by zero when no node has been searched.
    const uint64_t n = threads_nodes_searched(), ms = n + 1;
    return " nodes " + std::to_string(n) + " nps " + std::to_string(n * 1000 / ms) + " tbhits " +
           std::to_string(threads_tb_hits()) + " time " + std::to_string(ms) + " pv";
  }
};

TEST_F(PvLines, MultiPvLinesDepthsScoresAndBounds) {
  th.pv_idx = 1;
  const std::string c = counters();
  const std::string first = "info depth 5 seldepth 7 multipv 1 score cp 20" + c + " e2e4 e7e5\n";
  const std::string third = "info depth 4 seldepth 7 multipv 3 score cp 4" + c + " g1f3\n";
  const struct {
    Value alpha, beta;
    const char *bound;
  } cases[] = {{20, 40, ""}, {30, 40, " upperbound"}, {10, 30, " lowerbound"}};
  for (const auto &w : cases)
    EXPECT_EQ(print(5, w.alpha, w.beta), first + "info depth 5 seldepth 7 multipv 2 score cp 12" +
                                             w.bound + c + " d2d4\n" + third);
}

TEST_F(PvLines, DepthOneSkipsLinesNotSearchedYet) {
  th.pv_idx = 0;
  EXPECT_EQ(print(1, -INFINITE_VALUE, INFINITE_VALUE),
            "info depth 1 seldepth 7 multipv 1 score cp 20" + counters() + " e2e4 e7e5\n");
  // More lines asked for than root moves exist.
  job.settings.multi_pv = 500;
  th.pv_idx = 3;
  const std::string out = print(2, -INFINITE_VALUE, INFINITE_VALUE);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
  // The fourth move has no score yet, so its previous 5 is shown as cp 2 from depth 1. PROMOTION
  // with no piece bits added prints as a knight.
  EXPECT_NE(out.find("info depth 1 seldepth 7 multipv 4 score cp 2" + counters() + " a7a8n\n"),
            std::string::npos)
      << out;
}

TEST_F(PvLines, LinesWithoutScoreAtThisDepthShowTheLastOne) {
  // Line 2 under a window (35, 100) at depth 5: the search of pv_idx 1 at this
  // depth, or pv_idx 0's, has left it with score/previous_score as given.
  job.settings.multi_pv = 2;
  const std::string c = counters();
  const std::string first = "info depth 5 seldepth 7 multipv 1 score cp 20" + c + " e2e4 e7e5\n";
  const struct {
    int pv_idx;
    Value score, previous;
    const char *line;  // nullptr: not shown
  } cases[] = {
      {1, 30, 20, "info depth 5 seldepth 7 multipv 2 score cp 12 upperbound"},
      // Failed low in line 1's search, then a stop cut its own: the last depth's score.
      {1, -INFINITE_VALUE, 20, "info depth 4 seldepth 7 multipv 2 score cp 8"},
      {0, 30, 20, "info depth 4 seldepth 7 multipv 2 score cp 8"},
      // Entered the best lines at this depth: its new score.
      {0, 30, -INFINITE_VALUE, "info depth 5 seldepth 7 multipv 2 score cp 12"},
      {1, -INFINITE_VALUE, -INFINITE_VALUE, nullptr},
      {0, -INFINITE_VALUE, -INFINITE_VALUE, nullptr},
  };
  for (const auto &k : cases) {
    th.pv_idx = k.pv_idx;
    rms->move[1].score = k.score;
    rms->move[1].previous_score = k.previous;
    const std::string second = k.line ? std::string(k.line) + c + " d2d4\n" : "";
    EXPECT_EQ(print(5, 35, 100), first + second) << k.pv_idx << " " << k.score << " " << k.previous;
  }
}

TEST_F(PvLines, TablebaseRankReplacesNonMateScores) {
  job.settings.multi_pv = 2;
  job.tb.use_rule50 = 1;
  job.tb.root_in_tb = 1;
  rms->move[0].tb_rank = 1000;
  rms->move[1].tb_rank = 850;
  rms->move[1].score = MATE_VALUE - 3;  // a mate found by the search stays
  th.pv_idx = 0;
  const std::string c = counters();
  EXPECT_EQ(print(3, 0, 10),  // cp 12851 would be a lowerbound without the ranking
            "info depth 3 seldepth 7 multipv 1 score cp 12851" + c +
                " e2e4 e7e5\n"
                "info depth 2 seldepth 7 multipv 2 score cp 25" +
                c + " d2d4\n");
  th.pv_idx = 1;
  EXPECT_EQ(print(3, 0, 10), "info depth 3 seldepth 7 multipv 1 score cp 12851" + c +
                                 " e2e4 e7e5\n"
                                 "info depth 3 seldepth 7 multipv 2 score mate 2 lowerbound" +
                                 c + " d2d4\n");
}

TEST_F(PvLines, PlayedLineIsOneLineOneWithoutBound) {
  // Whatever MultiPV shows, one line for the first root move, as line 1.
  job.settings.multi_pv = 3;
  // Set so that the ordinary printing would give several lines; the played line must ignore both
  // settings.
  th.pv_idx = 3;
  testing::internal::CaptureStdout();
  uci_print_played(&th, 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "info depth 6 seldepth 7 multipv 1 score cp 20" + counters() + " e2e4 e7e5\n");
  // A ranked root shows the rank's value, as the other lines do.
  job.tb.use_rule50 = 1;
  job.tb.root_in_tb = 1;
  // Without the rank the score of 50 would print as cp 20.
  rms->move[0].tb_rank = 850;
  testing::internal::CaptureStdout();
  uci_print_played(&th, 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "info depth 6 seldepth 7 multipv 1 score cp 25" + counters() + " e2e4 e7e5\n");
}

TEST_F(PvLines, HashfullOnlyAfterOneSecond) {
  job.settings.multi_pv = 1;
  EXPECT_EQ(print(4, -INFINITE_VALUE, INFINITE_VALUE).find("hashfull"), std::string::npos);
  // Zero turns node-based time off, so elapsed time comes from the clock and the start five
  // seconds back puts it past the one-second mark.
  job.limits.nodes_per_ms = 0;
  job.time.start_time = now_ms() - 5000;
  const std::string out = print(4, -INFINITE_VALUE, INFINITE_VALUE);
  const size_t at = out.find(" hashfull ");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_LT(at, out.find(" tbhits ")) << out;
}

}  // namespace
