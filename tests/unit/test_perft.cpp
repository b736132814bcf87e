// Perft over every position of tests/data/perft (standard chess and
// Chess960), and the output and limits of perft_root.
#include <cstdlib>
#include <memory>
#include <sstream>

#include "move_test_helpers.h"
#include "uci/perft.h"

namespace {

// The counts keep the order of the data file, and LeafCounts relies on the shallowest depth coming
// first.
struct PerftCase {
  std::string name, fen;
  int chess960;
  std::vector<std::pair<int, uint64_t>> counts;  // (depth, leaf count)
};

// Test names show the FEN instead of the record's bytes.
void PrintTo(const PerftCase &c, std::ostream *os) { *os << c.fen; }

// Runs while the parameterized tests are being registered, before any test body, so a file that
// cannot be opened is just skipped here. AllPositionsPresent turns the shortfall into a failure.
std::vector<PerftCase> load_cases() {
  std::vector<PerftCase> v;
  const char *files[2] = {"suite", "chess960"};
  for (int f = 0; f < 2; f++) {
    std::string path = std::string(OSKEL_TEST_DATA) + "/perft/" + files[f] + ".epd";
    FILE *in = fopen(path.c_str(), "r");
    if (!in) continue;
    char line[512];
    int n = 0;
    // A record must fit in 511 characters; the rest of a longer one would be read as a line of its
    // own.
    while (fgets(line, sizeof line, in)) {
      char *semi = strchr(line, ';');
      if (!semi) continue;
      PerftCase c;
      c.fen.assign(line, semi);
      while (!c.fen.empty() && c.fen.back() == ' ') c.fen.pop_back();
      c.chess960 = f;
      // gtest wants parameter names that are unique and made of letters, digits and underscores,
      // hence names such as suite_1 instead of the FEN.
      c.name = std::string(files[f]) + "_" + std::to_string(++n);
      // Starts at the semicolon so that no letter of the FEN is taken for a depth. A tail of ";D1
      // 20 ;D2 400" gives (1, 20) and (2, 400). The p++ at the end is needed, or strchr would find
      // the same D forever.
      for (char *p = semi; (p = strchr(p, 'D'));) {
        int d;
        unsigned long long cnt;
        if (sscanf(p, "D%d %llu", &d, &cnt) == 2) c.counts.push_back({d, cnt});
        p++;
      }
      v.push_back(c);
    }
    fclose(in);
  }
  return v;
}

// Largest leaf count one case may run to: every position runs to the deepest
// listed depth within it (at least its shallowest). OSKEL_PERFT_BUDGET
// overrides the default.
uint64_t budget() {
  // Text that is not a number reads as 0, which leaves only the shallowest depth to run.
  if (const char *env = getenv("OSKEL_PERFT_BUDGET")) return strtoull(env, nullptr, 10);
#ifdef OSKEL_SANITIZE_BUILD
  return 200000;
#else
  return 100000000;
#endif
}

// Depth 1 is just the number of legal moves, with none played. perft_helper takes the depth less
// two, so depth 2 calls it with 0. The root state is entry 5, so st[4] is the entry right below
// it, and its end_moves must point at the move buffer before the helper runs.
uint64_t perft(TestPos *t, int depth) {
  Pos *pos = &t->pos;
  if (depth <= 0) return 1;
  if (depth == 1) return gen_moves(pos, generate_legal).size();
  t->st[4].end_moves = t->buffer;
  return perft_helper(pos, depth - 2, 0);
}

class Perft : public ::testing::TestWithParam<PerftCase> {};

TEST_P(Perft, LeafCounts) {
  const PerftCase &c = GetParam();
  // Without this, a record with no counts would pass having checked nothing.
  ASSERT_FALSE(c.counts.empty());
  auto t = std::make_unique<TestPos>(c.fen.c_str(), c.chess960);
  // The shallowest depth always; deeper ones while within the budget.
  uint64_t limit = budget();
  for (size_t i = 0; i < c.counts.size(); i++) {
    int d = c.counts[i].first;
    uint64_t expected = c.counts[i].second;
    if (i > 0 && expected > limit) break;
    // Skips a depth when the next one also fits, so only the deepest affordable depth is searched.
    // With counts 20, 400, 8902 and a limit of 1000, depth 1 is skipped, depth 2 runs and depth 3
    // ends the loop.
    if (i + 1 < c.counts.size() && c.counts[i + 1].second <= limit) continue;
    EXPECT_EQ(perft(t.get(), d), expected) << c.fen << " depth " << d;
  }
  // The board is unchanged afterwards.
  auto fresh = std::make_unique<TestPos>(c.fen.c_str(), c.chess960);
  EXPECT_EQ(memcmp(t->pos.by_type, fresh->pos.by_type, sizeof fresh->pos.by_type), 0);
  // The state pointer is back at the root entry only if every move made was also taken back.
  EXPECT_EQ(t->pos.state, &t->st[5]);
}

INSTANTIATE_TEST_SUITE_P(, Perft, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<PerftCase> &p) { return p.param.name; });

// Adding or removing a position in the data files means changing this number too.
TEST(PerftFiles, AllPositionsPresent) {
  auto cases = load_cases();
  EXPECT_EQ(cases.size(), 60u);  // 40 standard, 20 Chess960
}

// perft_root with the benchmark's stack layout: root at entry 5.
std::string run_root(const char *fen, int chess960, int depth, uint64_t *total) {
  auto t = std::make_unique<TestPos>(fen, chess960);
  ::testing::internal::CaptureStdout();
  *total = perft_root(&t->pos, depth);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(t->pos.state, &t->st[5]);
  return out;
}

// Each of the 20 first moves has 20 replies, hence 400. The order runs from the a-pawn to the
// king's knight.
TEST(PerftRoot, DepthTwoLinesInGenerationOrder) {
  uint64_t total;
  std::string out = run_root(StartFEN, 0, 2, &total);
  EXPECT_EQ(total, 400u);
  std::istringstream in(out);
  std::string line, first, last;
  int lines = 0;
  while (std::getline(in, line)) {
    if (!lines) first = line;
    last = line;
    lines++;
  }
  EXPECT_EQ(lines, 20);
  EXPECT_EQ(first, "a2a3: 20");
  EXPECT_EQ(last, "g1h3: 20");
}

TEST(PerftRoot, DepthOneAndBelowCountEveryMoveOnce) {
  for (int d : {1, 0, -3}) {
    uint64_t total;
    std::string out = run_root(StartFEN, 0, d, &total);
    EXPECT_EQ(total, 20u) << d;
    // The nine characters include the newline and the start of the next move, so a count such as
    // 10 would not match.
    EXPECT_EQ(out.substr(0, 9), "a2a3: 1\nb") << d;
  }
}

// The same position is given with both styles of castling rights. In Chess960 mode castling is
// written as the king moving to its rook's square, e1h1 instead of e1g1.
TEST(PerftRoot, DeeperDepthsAndChess960Text) {
  uint64_t total;
  run_root("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0, 3, &total);
  EXPECT_EQ(total, 97862u);
  std::string out = run_root("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                             0, 1, &total);
  EXPECT_NE(out.find("e1g1: 1\n"), std::string::npos);
  EXPECT_NE(out.find("e1c1: 1\n"), std::string::npos);
  out = run_root("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w HAha - 0 1", 1, 4,
                 &total);
  EXPECT_EQ(total, 4085603u);
  EXPECT_NE(out.find("e1h1: "), std::string::npos);
  EXPECT_NE(out.find("e1a1: "), std::string::npos);
}

TEST(PerftRoot, RefusesDepthsTheStackCannotHold) {
  auto t = std::make_unique<TestPos>(StartFEN);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  uint64_t n = perft_root(&t->pos, PERFT_MAX_DEPTH + 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // Refusal means a zero total and nothing on standard output; the reason goes to standard error
  // only.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("too deep"), std::string::npos);
}

TEST(PerftRoot, AcceptsTheDeepestDepth) {
  // Checkmated and stalemated: no moves at any depth, but the depth is taken.
  for (const char *fen : {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"}) {
    auto t = std::make_unique<TestPos>(fen);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // With no legal move the tree is empty, so even the greatest depth returns quickly. Zero is
    // also what a refusal returns, so the error text is what tells the two apart.
    uint64_t n = perft_root(&t->pos, PERFT_MAX_DEPTH);
    ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 0u) << fen;
    EXPECT_EQ(err.find("too deep"), std::string::npos) << fen;
  }
}

}  // namespace
