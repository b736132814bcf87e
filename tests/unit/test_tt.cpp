#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "search/tt.h"

namespace {

// A key of cluster `index` with upper 16 bits `hi`.
Key key_of(uint16_t hi, uint64_t index) { return ((Key)hi << 48) | index; }

struct Tt : ::testing::Test {
  void SetUp() override {
    tt_allocate(1, false);
    TT.generation = 0;
  }
  void TearDown() override {
    tt_free();
    TT.generation = 0;
  }
};

TEST(TtAlloc, ClusterCountIsLargestPowerOfTwo) {
  const struct {
    size_t mb;
    uint64_t clusters;
  } cases[] = {{1, 32768}, {3, 65536}, {16, 524288}};
  for (const auto &c : cases) {
    tt_allocate(c.mb, false);
    EXPECT_EQ(TT.mask + 1, c.clusters) << c.mb << " MB";
    EXPECT_EQ(TT.table, TT.mem);
    EXPECT_EQ((uintptr_t)TT.table % 4096, 0u);
    // Fresh memory is zero: the last cluster is empty.
    bool found = true;
    EXPECT_EQ(tt_probe(key_of(7, TT.mask), &found), &TT.table[TT.mask].entry[0]);
    EXPECT_FALSE(found);
  }
  tt_free();
  EXPECT_EQ(TT.mem, nullptr);
  EXPECT_EQ(TT.table, nullptr);
  tt_free();  // releasing twice is harmless
}

// The index needs a power of two; a size between two says what it got.
TEST(TtAlloc, SizeBetweenPowersOfTwoIsReported) {
  const struct {
    size_t mb;
    const char *line;
  } cases[] = {
      {3,
       "info string Hash: 2 MB used of the 3 MB requested (the table size is a power of two).\n"},
      {63,
       "info string Hash: 32 MB used of the 63 MB requested (the table size is a power of two).\n"},
      {64, ""},
      {1, ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    const size_t got = tt_allocate(c.mb, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.mb;
    EXPECT_EQ((TT.mask + 1) * sizeof(TtCluster), got << 20) << c.mb;
  }
  tt_free();
}

TEST(TtAlloc, LargePagesRequestReportsAndAlwaysAllocates) {
  testing::internal::CaptureStdout();
  tt_allocate(2, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out == "info string Transposition table allocated using large pages.\n" ||
              out == "info string Unable to allocate large pages for the transposition table.\n")
      << out;
  ASSERT_NE(TT.table, nullptr);
  EXPECT_EQ(TT.mask + 1, 65536u);
  TT.table[TT.mask].entry[2].key_hi = 1;  // the whole table is writable
  tt_free();

  testing::internal::CaptureStdout();
  tt_allocate(1, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  tt_free();
}

TEST(TtAlloc, RefusedSizeKeepsAWorkingTable) {
  // With a table in use that is at least what half the memory allows, a size
  // beyond the machine keeps the old one.
  tt_allocate(2, false);
  TT.table[7].entry[1].key_hi = 0xABCD;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tt_allocate_within((size_t)1 << 30, false, (size_t)2 << 20), 2u);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "info string Unable to allocate 1073741824MB for the transposition table; keeping 2MB.\n");
  ASSERT_NE(TT.table, nullptr);
  EXPECT_EQ(TT.mask + 1, 65536u);
  EXPECT_EQ(TT.table[7].entry[1].key_hi, 0xABCD);  // the same table, contents kept
  tt_free();

  // Without one, and without a figure from the system, the largest size the
  // system gives is taken.
  testing::internal::CaptureStdout();
  const size_t got = tt_allocate_within((size_t)1 << 30, false, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(got, (size_t)1 << 30);
  EXPECT_GE(got, 1u);
  EXPECT_EQ(out, "info string Unable to allocate 1073741824MB for the transposition table; using " +
                     std::to_string(got) + "MB.\n");
  ASSERT_NE(TT.table, nullptr);
  EXPECT_EQ((TT.mask + 1) * sizeof(TtCluster), got << 20);
  tt_free();
}

// A size beyond the memory the machine has takes a power of two within half
// of it, the old table's memory counted in (it goes first); what fits is
// taken as asked. Nothing here touches the tables' pages.
TEST(TtAlloc, SizeStaysWithinTheAvailableMemory) {
  const struct {
    size_t old_mb;  // 0: no table yet
    size_t mb;
    size_t available_mb;
    size_t got_mb;
    const char *line;
  } cases[] = {
      {0, (size_t)1 << 20, 64, 32,
       "info string Unable to allocate 1048576MB for the transposition table; using 32MB (the "
       "machine has 64MB available).\n"},
      {0, 1024, 100, 32,
       "info string Unable to allocate 1024MB for the transposition table; using 32MB (the "
       "machine has 100MB available).\n"},
      {0, 64, 64, 64, ""},
      {0, 100, 64, 64,
       "info string Hash: 64 MB used of the 100 MB requested (the table size is a power of "
       "two).\n"},
      {0, (size_t)1 << 20, 1, 1,
       "info string Unable to allocate 1048576MB for the transposition table; using 1MB (the "
       "machine has 1MB available).\n"},
      // The old table's 2 MB count: 62 + 2 available, 32 MB taken.
      {2, (size_t)1 << 20, 62, 32,
       "info string Unable to allocate 1048576MB for the transposition table; using 32MB (the "
       "machine has 64MB available).\n"},
      {32, 64, 32, 64, ""},
  };
  for (const auto &c : cases) {
    if (c.old_mb) tt_allocate_within(c.old_mb, false, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tt_allocate_within(c.mb, false, (uint64_t)c.available_mb << 20), c.got_mb) << c.mb;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.mb;
    EXPECT_EQ(TT.mem_size, c.got_mb << 20) << c.mb;
    tt_free();
  }
}

// The largest Hash on this machine: within half of what it has available,
// not the largest mapping the system would give (most of the machine).
TEST(TtAlloc, LargestSizeStaysWithinHalfTheAvailableMemory) {
  const uint64_t before = memory_available();
  if (!before) GTEST_SKIP() << "the system does not say how much memory is available";
  testing::internal::CaptureStdout();
  tt_allocate(TT_MAX_MB, false);
  const std::string out = testing::internal::GetCapturedStdout();
  // A second reading, in case the figure moved in between (other processes).
  const uint64_t most = std::max(before, memory_available());
  EXPECT_LE(TT.mem_size, most / 2 + most / 20) << out;
  EXPECT_NE(
      out.find("info string Unable to allocate 1048576MB for the transposition table; using "),
      std::string::npos)
      << out;
  tt_free();
}

#ifndef OSKEL_SANITIZE_BUILD
// The sanitizers reserve address space of their own, so the limit would hit them first.
static void allocate_with_no_memory_left(void) {
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = 64u << 20;
  setrlimit(RLIMIT_AS, &lim);
  tt_allocate((size_t)1 << 30, false);
}

TEST(TtAllocDeathTest, NotEvenTheSmallestTableExitsWithMessage) {
  EXPECT_EXIT(allocate_with_no_memory_left(), ::testing::ExitedWithCode(1),
              "Failed to allocate 1073741824MB for transposition table\\.\n");
}
#endif

TEST_F(Tt, ProbeFreshTableReturnsFirstEntry) {
  bool found = true;
  TtEntry *e = tt_probe(key_of(0x1234, 5), &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(e, &TT.table[5].entry[0]);
}

TEST_F(Tt, StoreThenProbeFindsEntry) {
  const Key k = key_of(0xBEEF, 77);
  bool found;
  TtEntry *e = tt_probe(k, &found);
  tt_entry_save(e, k, -123, LOWER_BOUND, 9, 0x0C1C, 55);
  TtEntry *again = tt_probe(k, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(again, e);
  EXPECT_EQ(tte_key(e), 0xBEEF);
  EXPECT_EQ(tte_move(e), 0x0C1Cu);
  EXPECT_EQ(tte_value(e), -123);
  EXPECT_EQ(tte_eval(e), 55);
  EXPECT_EQ(tte_bound(e), LOWER_BOUND);
  EXPECT_EQ(tte_depth(e), 9);
  // Other keys of the cluster miss and get the next free slot.
  EXPECT_EQ(tt_probe(key_of(0xBEEE, 77), &found), &TT.table[77].entry[1]);
  EXPECT_FALSE(found);
}

TEST_F(Tt, KeyWithZeroTopBitsIsNeverFound) {
  const Key k = key_of(0, 3);
  bool found;
  TtEntry *e = tt_probe(k, &found);
  tt_entry_save(e, k, 10, EXACT_BOUND, 5, 0x0041, 3);
  EXPECT_EQ(tte_move(e), 0x0041u);  // the store still writes
  EXPECT_EQ(tte_depth(e), 5);
  EXPECT_EQ(tt_probe(k, &found), e);
  EXPECT_FALSE(found);
}

TEST_F(Tt, HitRefreshesGenerationButNotBound) {
  const Key k = key_of(0x4242, 9);
  bool found;
  tt_entry_save(tt_probe(k, &found), k, 0, UPPER_BOUND, 3, 0, 0);
  tt_new_search();
  tt_new_search();
  TtEntry *e = tt_probe(k, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(e->gen_bound, 8 | UPPER_BOUND);
  // Generations wrap modulo 256.
  TT.generation = 252;
  tt_new_search();
  EXPECT_EQ(TT.generation, 0);
}

// Fills the three entries of cluster 0 with (depth, generation) and returns
// the index of the entry the probe of a fourth key picks.
int victim(const int (&slots)[3][2], uint8_t current_gen) {
  for (int i = 0; i < 3; i++) {
    TtEntry &e = TT.table[0].entry[i];
    e.key_hi = (uint16_t)(100 + i);
    e.entry_depth = (int8_t)slots[i][0];
    e.gen_bound = (uint8_t)(slots[i][1] | LOWER_BOUND);
  }
  TT.generation = current_gen;
  bool found = true;
  TtEntry *e = tt_probe(key_of(999, 0), &found);
  EXPECT_FALSE(found);
  return (int)(e - TT.table[0].entry);
}

TEST_F(Tt, ReplacementPrefersShallowAndOldWithEarliestOnTies) {
  const struct {
    int slots[3][2];  // depth, generation of entries 0..2
    uint8_t gen;
    int expected;
  } cases[] = {
      {{{5, 0}, {5, 0}, {5, 0}}, 0, 0},  // equal worth: first
      {{{5, 0}, {4, 0}, {5, 0}}, 0, 1},  // shallowest
      {{{5, 0}, {6, 0}, {1, 0}}, 0, 2},
      {{{4, 8}, {20, 0}, {10, 8}}, 8, 0},  // 4 == 20 - 16: the earlier one
      {{{20, 0}, {4, 8}, {10, 8}}, 8, 0},
      {{{5, 8}, {20, 0}, {10, 8}}, 8, 1},  // deeper but two generations old
      {{{5, 8}, {5, 4}, {5, 0}}, 8, 2},    // oldest
      {{{5, 252}, {5, 0}, {5, 4}}, 4, 0},  // age wraps: 252 is the oldest
      {{{-6, 0}, {0, 0}, {-1, 0}}, 0, 0},  // negative depths
  };
  for (const auto &c : cases) EXPECT_EQ(victim(c.slots, c.gen), c.expected);
}

TEST_F(Tt, StoreRule) {
  const Key k = key_of(0x5151, 11);
  bool found;
  TtEntry *e = tt_probe(k, &found);
  tt_entry_save(e, k, 100, LOWER_BOUND, 10, 0x0111, 7);

  // Shallower (depth 6 = 10 - 4), not exact: only a non-zero move is taken.
  tt_entry_save(e, k, 200, UPPER_BOUND, 6, 0x0222, 8);
  EXPECT_EQ(tte_move(e), 0x0222u);
  EXPECT_EQ(tte_value(e), 100);
  EXPECT_EQ(tte_depth(e), 10);
  EXPECT_EQ(tte_bound(e), LOWER_BOUND);

  // Move 0 keeps the stored move; depth 7 > 10 - 4 replaces the rest.
  tt_entry_save(e, k, 300, UPPER_BOUND, 7, 0, 9);
  EXPECT_EQ(tte_move(e), 0x0222u);
  EXPECT_EQ(tte_value(e), 300);
  EXPECT_EQ(tte_eval(e), 9);
  EXPECT_EQ(tte_depth(e), 7);
  EXPECT_EQ(tte_bound(e), UPPER_BOUND);

  // Exact always overwrites, whatever the depth.
  tt_new_search();
  tt_entry_save(e, k, -5, EXACT_BOUND, -1, 0, NONE_VALUE);
  EXPECT_EQ(tte_value(e), -5);
  EXPECT_EQ(tte_eval(e), NONE_VALUE);
  EXPECT_EQ(tte_depth(e), -1);
  EXPECT_EQ(e->gen_bound, 4 | EXACT_BOUND);
  EXPECT_EQ(tte_move(e), 0x0222u);

  // Another position takes the slot whole, move 0 included.
  const Key other = key_of(0x6161, 11);
  tt_entry_save(e, other, 1, UPPER_BOUND, 1, 0, 2);
  EXPECT_EQ(tte_key(e), 0x6161);
  EXPECT_EQ(tte_move(e), 0u);
  EXPECT_EQ(tte_depth(e), 1);
}

TEST_F(Tt, HashfullCountsCurrentGenerationInFirstClusters) {
  // Generation 0: even empty entries count.
  EXPECT_EQ(tt_hashfull(), 999);
  tt_new_search();
  EXPECT_EQ(tt_hashfull(), 0);
  bool found;
  for (uint64_t i = 0; i < 10; i++) {
    const Key k = key_of(0x0100, i * 40);  // clusters 0, 40, ..., 360
    tt_entry_save(tt_probe(k, &found), k, 0, EXACT_BOUND, 1, 0, 0);
  }
  EXPECT_EQ(tt_hashfull(), 9);  // cluster 360 lies outside the sample
  // 64 searches later the same generation comes back.
  for (int i = 0; i < 64; i++) tt_new_search();
  EXPECT_EQ(tt_hashfull(), 9);
  tt_clear();
  EXPECT_EQ(TT.generation, 4);
  EXPECT_EQ(tt_hashfull(), 0);
}

// Threads share the table without locks. Entries may mix fields of different
// writes, but each field holds a value some thread wrote.
TEST_F(Tt, ConcurrentProbesAndStores) {
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++)
    workers.emplace_back([t] {
      uint64_t x = 0x9E3779B97F4A7C15ULL * (t + 1);
      for (int i = 0; i < 20000; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const Key k = key_of((uint16_t)(1 + (x & 7)), (x >> 8) & 15);
        bool found;
        TtEntry *e = tt_probe(k, &found);
        tt_entry_save(e, k, (Value)(x & 1023), (int)(x >> 20) & 3, (Depth)((x >> 24) & 63),
                      (Move)(x >> 32) & 0xFFFF, 0);
        if ((i & 1023) == 0) tt_hashfull();
      }
    });
  for (auto &w : workers) w.join();
  for (int c = 0; c < 16; c++)
    for (const TtEntry &e : TT.table[c].entry) {
      EXPECT_GE(e.key_hi, 1);
      EXPECT_LE(e.key_hi, 8);
      EXPECT_GE(e.entry_value, 0);
      EXPECT_LE(e.entry_value, 1023);
      EXPECT_GE(e.entry_depth, 0);
      EXPECT_EQ(e.entry_eval, 0);
    }
}

TEST(TtValues, MateScoresAreNodeRelative) {
  const struct {
    Value v;
    int ply;
    Value stored;
  } cases[] = {
      {MATE_VALUE - 3, 3, MATE_VALUE},
      {MATE_IN_MAX_PLY, 10, MATE_IN_MAX_PLY + 10},
      {MATE_IN_MAX_PLY - 1, 10, MATE_IN_MAX_PLY - 1},
      {-MATE_VALUE + 5, 5, -MATE_VALUE},
      {-MATE_IN_MAX_PLY, 2, -MATE_IN_MAX_PLY - 2},
      {-MATE_IN_MAX_PLY + 1, 2, -MATE_IN_MAX_PLY + 1},
      {TB_WIN_VALUE - 7, 7, TB_WIN_VALUE},
      {0, 50, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(value_to_tt(c.v, c.ply), c.stored) << c.v;
    EXPECT_EQ(value_from_tt(c.stored, c.ply), c.v) << c.v;
  }
  EXPECT_EQ(value_from_tt(NONE_VALUE, 9), NONE_VALUE);
}

}  // namespace
