// Tablebases: indexing, decoding, the registry and its failure handling, the
// WDL and DTZ probes against known values, and the ranking of root moves.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"
#include "threads/thread.h"
#include "threads/control.h"
#include "search/limits.h"
#include "uci/options.h"
#include "uci/replay.h"
#include "uci/uci.h"

namespace fs = std::filesystem;

namespace {

const std::string LOCAL_TB = OSKEL_TEST_DATA "/tb";
const std::string SHARED_TB = OSKEL_SHARED_DIR "/tb";

// Materials copied into the test data: every 3-piece table and some 4-piece ones.
const int LOCAL_TABLES = 24;

void startup_once() {
  static bool done = false;
  if (!done) {
    engine_startup();
    done = true;
  }
}

// A position with the state stack and move buffer the probes need.
struct TbPos {
  State st[300];
  Pos pos;
  ExtMove movebuf[2000];

  void set(const char *fen) {
    startup_once();
    pos_setup(&pos, st, 300, 10, movebuf, fen, 0);
  }
  void play(const char *text) {
    char buf[8];
    snprintf(buf, sizeof(buf), "%s", text);
    Move m = uci_to_move(&pos, buf);
    ASSERT_NE(m, MOVE_NONE) << text;
    do_move(&pos, m, gives_check(&pos, pos.state, m));
    (pos.state - 1)->end_moves = movebuf;  // as the front end leaves a replayed game
  }
  int wdl(int *s) { return TB_probe_wdl(&pos, s); }
  int dtz(int *s) { return TB_probe_dtz(&pos, s); }
};

std::unique_ptr<TbPos> make_pos(const char *fen) {
  auto p = std::make_unique<TbPos>();
  p->set(fen);
  return p;
}

// TB_init with its stdout line captured and returned.
std::string tb_init(const std::string &path) {
  startup_once();
  testing::internal::CaptureStdout();
  TB_init(path.c_str());
  return testing::internal::GetCapturedStdout();
}

bool have_dir(const std::string &dir) {
  std::error_code ec;
  return fs::exists(dir + "/KQvK.rtbw", ec);
}

// The table files of a position's material, named with either side first.
bool have_material(const std::string &dir, const std::string &fen) {
  std::string side[2];
  for (const char *order = "KQRBNP"; *order; order++)
    for (char ch : fen.substr(0, fen.find(' '))) {
      if (ch == *order) side[0] += ch;
      if (ch == *order + 'a' - 'A') side[1] += *order;
    }
  std::error_code ec;
  return fs::exists(dir + "/" + side[0] + "v" + side[1] + ".rtbw", ec) ||
         fs::exists(dir + "/" + side[1] + "v" + side[0] + ".rtbw", ec);
}

// A fresh directory under the system's temporary one, removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const char *tag) {
    std::error_code ec;
    path = (fs::temp_directory_path(ec) / ("oskel_tb_" + std::to_string(getpid()) + "_" + tag))
               .string();
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void copy(const std::string &from_dir, const std::string &file) const {
    std::error_code ec;
    fs::copy_file(from_dir + "/" + file, path + "/" + file, fs::copy_options::overwrite_existing,
                  ec);
    fs::permissions(path + "/" + file, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  void copy_material(const std::string &from_dir, const char *name) const {
    copy(from_dir, std::string(name) + ".rtbw");
    copy(from_dir, std::string(name) + ".rtbz");
  }
  std::vector<uint8_t> read(const std::string &file) const {
    std::ifstream in(path + "/" + file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }
  void write(const std::string &file, const std::vector<uint8_t> &data) const {
    std::ofstream out(path + "/" + file, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
  }
};

struct Sample {
  std::string fen;
  int wdl, dtz;
};

std::vector<Sample> read_samples(const std::string &file) {
  std::vector<Sample> rows;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    rows.push_back({line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)),
                    std::stoi(line.substr(b + 1))});
  }
  return rows;
}

// The probe settings a root ranking reads, and what it decides for the search.
TbSettings tb_settings;
TbSearch tb_search;

// Probe settings as the options give them by default.
void default_tb_options() { tb_settings = TbSettings{}; }

class Tablebases : public testing::Test {
 protected:
  void TearDown() override { tb_init(""); }
};

// --- indexing -------------------------------------------------------------------

TEST(TablebaseIndex, KingPairsNumberedOnce) {
  std::vector<int> seen(462, 0);
  int valid = 0;
  for (int t = 0; t < 10; t++)
    for (int s = 0; s < 64; s++) {
      int v = tb_kk_index(t, s);
      if (v < 0) continue;
      ASSERT_LT(v, 462);
      seen[v]++;
      valid++;
    }
  EXPECT_EQ(valid, 462);
  for (int v = 0; v < 462; v++) EXPECT_EQ(seen[v], 1) << v;
  // Triangle number 6 is a1: the king itself and its neighbours are never numbered.
  EXPECT_EQ(tb_kk_index(6, SQ_A1), -1);
  EXPECT_EQ(tb_kk_index(6, SQ_B1), -1);
  EXPECT_EQ(tb_kk_index(6, SQ_B2), -1);
  EXPECT_EQ(tb_kk_index(6, SQ_A3), -1);   // above the diagonal
  EXPECT_GE(tb_kk_index(6, SQ_C3), 441);  // both on the diagonal: the last range
  EXPECT_LT(tb_kk_index(0, SQ_H8), 441);
}

int transform(int s, int kind) {
  if (kind & 1) s ^= 7;
  if (kind & 2) s ^= 56;
  if (kind & 4) s = ((s & 7) << 3) | (s >> 3);
  return s;
}

TEST(TablebaseIndex, PiecelessIndexIgnoresTheEightSymmetries) {
  tb_init("");  // builds the index tables
  const uint8_t pieces[4] = {W_KING, W_ROOK, B_KING, B_KNIGHT};
  uint8_t norm[TB_MAX_PIECES];
  uint32_t factor[TB_MAX_PIECES] = {};
  set_norm_piece(4, 0, norm, pieces);
  uint64_t n = calc_factors_piece(factor, 4, 0, norm, 0);
  EXPECT_EQ(n, 31332u * 61);
  uint64_t rng = 7;
  for (int it = 0; it < 300; it++) {
    int sq[4];
    for (int i = 0; i < 4; i++) {
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      sq[i] = (int)(rng % 64);
      for (int j = 0; j < i; j++)
        if (sq[j] == sq[i]) i--, j = i;
    }
    int p[4];
    memcpy(p, sq, sizeof(p));
    uint64_t idx = encode_piece(4, 0, norm, p, factor);
    ASSERT_LT(idx, n);
    for (int kind = 1; kind < 8; kind++) {
      for (int i = 0; i < 4; i++) p[i] = transform(sq[i], kind);
      EXPECT_EQ(encode_piece(4, 0, norm, p, factor), idx);
    }
  }
  // Three leading pieces on the a1-h8 diagonal use the last range.
  int p[4] = {SQ_A1, SQ_C3, SQ_F6, SQ_H1};
  uint64_t idx = encode_piece(4, 0, norm, p, factor);
  EXPECT_GE(idx / factor[0] % 31332, 31164u);
}

TEST(TablebaseIndex, PawnIndexIgnoresTheFileMirror) {
  tb_init("");
  // KPvKP-like: one leading white pawn, one black pawn, two kings.
  const uint8_t pieces[4] = {W_PAWN, B_PAWN, W_KING, B_KING};
  const uint8_t pawn_count[2] = {1, 1};
  uint8_t norm[TB_MAX_PIECES];
  set_norm_pawn(4, pawn_count, norm, pieces);
  uint64_t rng = 11;
  for (int it = 0; it < 300; it++) {
    int sq[4];
    for (int i = 0; i < 4; i++) {
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      sq[i] = i < 2 ? 8 + (int)(rng % 48) : (int)(rng % 64);
      for (int j = 0; j < i; j++)
        if (sq[j] == sq[i]) i--, j = i;
    }
    int p[4], q[4];
    for (int i = 0; i < 4; i++) p[i] = sq[i], q[i] = sq[i] ^ 7;
    int f = pawn_file(1, p), g = pawn_file(1, q);
    ASSERT_EQ(f, g);
    uint32_t factor[TB_MAX_PIECES] = {};
    uint64_t n = calc_factors_pawn(factor, 4, 0, 1, norm, f);
    uint64_t idx = encode_pawn(4, pawn_count, norm, p, factor);
    EXPECT_LT(idx, n);
    EXPECT_EQ(encode_pawn(4, pawn_count, norm, q, factor), idx);
  }
}

// --- decoding ---------------------------------------------------------------------

// Decodes every index of the tables behind a material key.
void decode_all(Key key, int wdl, int stride) {
  TbHashSlot *slot = tb_hash_find(key);
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slot->entry->loaded.load());
  int tables = 0;
  for (int f = 0; f < 4; f++)
    for (int s = 0; s < 2; s++) {
      const DecodeTable *d = slot->entry->side[f][s].table;
      if (!d) continue;
      tables++;
      for (uint64_t idx = 0; idx < d->num_values; idx += stride) {
        int v = decompress_pairs(d, idx);
        ASSERT_GE(v, 0) << idx;
        if (wdl) {
          ASSERT_LE(v, 4) << idx;
        }
      }
    }
  EXPECT_GT(tables, 0);
}

TEST_F(Tablebases, EveryIndexOfSmallTablesDecodes) {
  tb_init(LOCAL_TB);
  int s;
  // A constant table (a bishop alone never wins) answers draw everywhere.
  auto pos = make_pos("8/8/8/3k4/8/8/2B5/4K3 w - - 0 1");
  EXPECT_EQ(pos->wdl(&s), 0);
  EXPECT_EQ(s, 1);
  const DecodeTable *kbk = tb_hash_find(pos_material_key(&pos->pos))->entry->side[0][0].table;
  EXPECT_EQ(kbk->index_bits, 0);
  EXPECT_EQ(decompress_pairs(kbk, 12345), 2);

  pos->set("8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1");
  pos->wdl(&s);
  decode_all(pos_material_key(&pos->pos), 1, 1);
  pos->set("8/8/8/3k4/8/8/2P5/4K3 w - - 0 1");
  pos->wdl(&s);
  decode_all(pos_material_key(&pos->pos), 1, 1);
  pos->set("8/8/8/3k4/8/1b6/2R5/4K3 w - - 0 1");
  pos->wdl(&s);
  decode_all(pos_material_key(&pos->pos), 1, 97);
}

// --- registry ---------------------------------------------------------------------

TEST_F(Tablebases, FoundMessageAndLargestTable) {
  EXPECT_EQ(tb_init(LOCAL_TB),
            "info string Found " + std::to_string(LOCAL_TABLES) + " tablebases.\n");
  EXPECT_EQ(TB_MaxCardinality, 4);
  EXPECT_EQ(TBnum_piece + TBnum_pawn, LOCAL_TABLES);
  // Registration reads only the names: a five-piece file is the largest
  // table without being opened (it is never probed here).
  TempDir five("five");
  five.write("KRBvKR.rtbw", {});
  EXPECT_EQ(tb_init(LOCAL_TB + ";" + five.path),
            "info string Found " + std::to_string(LOCAL_TABLES + 1) + " tablebases.\n");
  EXPECT_EQ(TB_MaxCardinality, 5);
  // The full set of real five-piece tables, where this machine has it.
  if (have_dir(SHARED_TB)) {
    EXPECT_EQ(tb_init(SHARED_TB), "info string Found 41 tablebases.\n");
    EXPECT_EQ(TB_MaxCardinality, 5);
  }
}

TEST_F(Tablebases, EmptyListsRegisterNothingSilently) {
  tb_init(LOCAL_TB);
  EXPECT_EQ(tb_init("<empty>"), "");
  EXPECT_EQ(TB_MaxCardinality, 0);
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;
  pos->wdl(&s);
  EXPECT_EQ(s, 0);
  tb_init(LOCAL_TB);
  EXPECT_EQ(tb_init(""), "");
  EXPECT_EQ(TB_MaxCardinality, 0);
}

TEST_F(Tablebases, DirectoryListSkipsEmptySegments) {
  TempDir a("list_a"), b("list_b");
  a.copy_material(LOCAL_TB, "KRvK");
  b.copy_material(LOCAL_TB, "KQvK");
  EXPECT_EQ(tb_init(a.path + ";;" + b.path + ";"), "info string Found 2 tablebases.\n");
  EXPECT_EQ(tb_init(";" + b.path), "info string Found 1 tablebases.\n");
  EXPECT_EQ(tb_init(";;"), "info string Found 0 tablebases.\n");
}

// The KRvK tables twice: whole in good, with a damaged WDL file in bad.
void good_and_corrupt_krk(TempDir *good, TempDir *bad) {
  good->copy_material(LOCAL_TB, "KRvK");
  bad->copy_material(LOCAL_TB, "KRvK");
  std::vector<uint8_t> data = bad->read("KRvK.rtbw");
  data[0] ^= 0xff;
  bad->write("KRvK.rtbw", data);
}

TEST_F(Tablebases, FirstDirectoryWins) {
  TempDir bad("first_bad"), good("first_good");
  good_and_corrupt_krk(&good, &bad);
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;

  tb_init(good.path + ";" + bad.path);
  EXPECT_EQ(pos->wdl(&s), 2);
  EXPECT_EQ(s, 1);

  tb_init(bad.path + ";" + good.path);
  testing::internal::CaptureStderr();
  pos->wdl(&s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
  EXPECT_EQ(s, 0);
}

TEST_F(Tablebases, RepeatedDirectoriesAreSearchedOnceInListOrder) {
  TempDir bad("repeat_bad"), good("repeat_good");
  good_and_corrupt_krk(&good, &bad);
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;

  std::string list;
  for (int i = 0; i < 5000; i++) list += good.path + ";" + bad.path + ";" + good.path + ";";
  EXPECT_EQ(tb_init(list), "info string Found 1 tablebases.\n");
  EXPECT_EQ(tb_directory_count(), 2);
  EXPECT_EQ(pos->wdl(&s), 2);  // the good copy still comes first
  EXPECT_EQ(s, 1);

  tb_init(bad.path + ";" + good.path + ";" + bad.path);
  EXPECT_EQ(tb_directory_count(), 2);
  testing::internal::CaptureStderr();
  pos->wdl(&s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
  EXPECT_EQ(s, 0);
}

TEST_F(Tablebases, MaterialKeysOfBothColours) {
  tb_init(LOCAL_TB);
  int s;
  // KvKR is found through the colour-swapped key of KRvK.
  auto pos = make_pos("8/8/8/3K4/8/8/2r5/4k3 b - - 0 1");
  EXPECT_EQ(pos->wdl(&s), 2);
  EXPECT_EQ(s, 1);
  char name[16];
  prt_str(&pos->pos, name, 0);
  EXPECT_STREQ(name, "KvKR");
  prt_str(&pos->pos, name, 1);
  EXPECT_STREQ(name, "KRvK");
  EXPECT_EQ(calc_key(&pos->pos, 0), pos_material_key(&pos->pos));
  EXPECT_EQ(calc_key(&pos->pos, 1), mat_key[W_KING] + mat_key[W_ROOK] + mat_key[B_KING]);

  auto count_slots = [](const TbEntry *e) {
    int n = 0;
    for (auto &bucket : TB_hash)
      for (auto &slot : bucket) n += slot.entry == e;
    return n;
  };
  EXPECT_EQ(count_slots(tb_hash_find(pos_material_key(&pos->pos))->entry), 2);
  pos->set("8/8/8/3k4/8/8/2R5/3rK3 w - - 0 1");
  const TbEntry *krkr = tb_hash_find(pos_material_key(&pos->pos))->entry;
  EXPECT_TRUE(krkr->material.symmetric);
  EXPECT_EQ(count_slots(krkr), 1);
}

TEST_F(Tablebases, RemovedWdlFileIsReportedOnce) {
  TempDir dir("removed");
  dir.copy_material(LOCAL_TB, "KRvK");
  tb_init(dir.path);
  std::error_code ec;
  fs::remove(dir.path + "/KRvK.rtbw", ec);
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;
  testing::internal::CaptureStderr();
  pos->wdl(&s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not find KRvK.rtbw\n");
  EXPECT_EQ(s, 0);
  testing::internal::CaptureStderr();
  pos->wdl(&s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s, 0);
}

TEST_F(Tablebases, DtzCacheKeepsMostRecentFirst) {
  tb_init(LOCAL_TB);
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;
  pos->dtz(&s);
  Key krk = pos_material_key(&pos->pos);
  pos->set("8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1");
  pos->dtz(&s);
  Key kqk = pos_material_key(&pos->pos);
  EXPECT_TRUE(DTZ_table[0].key == kqk || DTZ_table[0].swapped_key == kqk);
  EXPECT_TRUE(DTZ_table[1].key == krk || DTZ_table[1].swapped_key == krk);
  pos->set("8/8/8/3K4/8/8/2r5/4k3 b - - 0 1");  // KvKR: the same cache slot
  pos->dtz(&s);
  EXPECT_EQ(s, 1);
  EXPECT_TRUE(DTZ_table[0].key == krk || DTZ_table[0].swapped_key == krk);
  EXPECT_TRUE(DTZ_table[1].key == kqk || DTZ_table[1].swapped_key == kqk);
  EXPECT_EQ(DTZ_table[2].entry, nullptr);
}

TEST_F(Tablebases, MissingDtzFileFailsOnlyDtz) {
  TempDir dir("nodtz");
  dir.copy(LOCAL_TB, "KRvK.rtbw");
  tb_init(dir.path);
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;
  EXPECT_EQ(pos->wdl(&s), 2);
  EXPECT_EQ(s, 1);
  testing::internal::CaptureStderr();
  pos->dtz(&s);
  EXPECT_EQ(s, 0);
  pos->dtz(&s);  // remembered as missing
  EXPECT_EQ(s, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(DTZ_table[0].key, 0u);
  EXPECT_EQ(DTZ_table[0].entry, nullptr);
}

// --- damaged files ------------------------------------------------------------------

// Runs fn while the process has no file descriptor left, so that a table file
// that exists cannot be opened for mapping.
template <class F>
void without_descriptors(F fn) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  struct rlimit low = old;
  low.rlim_cur = (rlim_t)lowest_free;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  fn();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}

// A file that is there but cannot be mapped is reported once and its table is
// absent from then on; the engine goes on.
TEST_F(Tablebases, UnmappableFilesAreReportedAndAbsent) {
  TempDir dir("unmappable");
  dir.copy_material(LOCAL_TB, "KRvK");
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  int s;

  tb_init(dir.path);
  testing::internal::CaptureStderr();
  without_descriptors([&] { pos->wdl(&s); });
  EXPECT_EQ(s, 0);
  pos->wdl(&s);
  EXPECT_EQ(s, 0);
  pos->dtz(&s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not map KRvK.rtbw.\n");

  tb_init(dir.path);
  const int w = pos->wdl(&s);
  ASSERT_EQ(s, 1);
  testing::internal::CaptureStderr();
  without_descriptors([&] { pos->dtz(&s); });
  EXPECT_EQ(s, 0);
  pos->dtz(&s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(pos->wdl(&s), w);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not map KRvK.rtbz.\n");
}

TEST_F(Tablebases, TruncatedOrGarbledFilesAreReportedAndAbsent) {
  TempDir dir("damaged");
  for (const char *m : {"KQvK", "KRvK", "KQvKR"}) dir.copy_material(LOCAL_TB, m);
  const std::vector<uint8_t> wdl = dir.read("KQvKR.rtbw"), dtz = dir.read("KQvKR.rtbz");
  auto pos = make_pos("7r/8/8/3k4/8/8/2Q5/4K3 w - - 0 1");
  int s;
  tb_init(dir.path);
  const int want_wdl = pos->wdl(&s);
  ASSERT_EQ(s, 1);

  struct Case {
    const char *what;
    bool dtz_file;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", false, {}});
  cases.push_back({"magic only", false, std::vector<uint8_t>(wdl.begin(), wdl.begin() + 4)});
  cases.push_back({"half", false, std::vector<uint8_t>(wdl.begin(), wdl.begin() + wdl.size() / 2)});
  // The files end in 16 bytes that no table reads; one byte more cuts the last block.
  cases.push_back(
      {"last block cut short", false, std::vector<uint8_t>(wdl.begin(), wdl.end() - 17)});
  std::vector<uint8_t> g = wdl;
  g[6] = 0x77;  // a piece code that is not in the material
  cases.push_back({"piece codes", false, g});
  g = wdl;
  g[0] = 0;
  cases.push_back({"magic", false, g});
  cases.push_back(
      {"dtz half", true, std::vector<uint8_t>(dtz.begin(), dtz.begin() + dtz.size() / 2)});
  g = dtz;
  g[1] ^= 0x10;
  cases.push_back({"dtz magic", true, g});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("KQvKR.rtbw", c.dtz_file ? wdl : c.data);
    dir.write("KQvKR.rtbz", c.dtz_file ? c.data : dtz);
    tb_init(dir.path);
    testing::internal::CaptureStderr();
    int w = pos->wdl(&s);
    int ws = s;
    pos->dtz(&s);
    int ds = s;
    pos->dtz(&s);  // a damaged table stays absent, without a second report
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ds, 0);
    if (c.dtz_file) {
      EXPECT_EQ(ws, 1);
      EXPECT_EQ(w, want_wdl);
    } else {
      EXPECT_EQ(ws, 0);
    }
  }
}

// Random damage anywhere must never lead out of the file (the sanitizer
// build checks the reads).
TEST_F(Tablebases, RandomDamageNeverCrashes) {
  TempDir dir("fuzz");
  for (const char *m : {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK", "KRvKB", "KBvKP"})
    dir.copy_material(LOCAL_TB, m);
  const char *fens[] = {"8/8/8/3k4/8/1b6/2R5/4K3 w - - 0 1", "8/8/8/3k4/8/1b6/2R5/4K3 b - - 0 1",
                        "8/8/8/3K4/8/1B6/2r5/4k3 w - - 0 1", "8/8/8/3k4/8/1p6/2B5/4K3 w - - 0 1",
                        "8/8/8/3k4/8/1p6/2B5/4K3 b - - 0 1", "8/8/5P2/3K4/1b6/8/8/4k3 b - - 0 1"};
  uint64_t rng = 2024;
  auto rnd = [&rng] {
    rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
    return rng;
  };
  testing::internal::CaptureStderr();
  for (const char *file : {"KRvKB.rtbw", "KRvKB.rtbz", "KBvKP.rtbw", "KBvKP.rtbz"}) {
    const std::vector<uint8_t> orig = dir.read(file);
    for (int it = 0; it < 24; it++) {
      std::vector<uint8_t> v = orig;
      if (it % 3 == 0) v.resize(rnd() % v.size());
      int n = 1 + (int)(rnd() % 6);
      for (int i = 0; i < n && !v.empty(); i++) {
        size_t at = it % 3 == 1 ? rnd() % std::min<size_t>(v.size(), 160) : rnd() % v.size();
        v[at] = (uint8_t)rnd();
      }
      if (v.size() >= 4 && it % 2) memcpy(v.data(), orig.data(), 4);
      dir.write(file, v);
      tb_init(dir.path);
      auto pos = make_pos(fens[0]);
      for (const char *fen : fens) {
        int s;
        pos->set(fen);
        int w = pos->wdl(&s);
        if (s) {
          EXPECT_TRUE(w >= -2 && w <= 2);
        }
        pos->dtz(&s);
      }
    }
    dir.write(file, orig);
  }
  testing::internal::GetCapturedStderr();
}

// --- probes -------------------------------------------------------------------------

// Every sample whose material has its files in the directory is probed, and
// every value a probe gives matches (a distance may also need the tables of
// a promotion, and a capture may resolve a material without files). The
// local tables give about half of the samples, the shared set (where this
// machine has it) all.
TEST_F(Tablebases, SampleValuesOfEveryTablePresent) {
  const std::vector<Sample> rows = read_samples(LOCAL_TB + "/sample-values.tsv");
  ASSERT_EQ(rows.size(), 135u);
  std::vector<std::string> dirs = {LOCAL_TB};
  if (have_dir(SHARED_TB)) dirs.push_back(SHARED_TB);
  for (const std::string &dir : dirs) {
    SCOPED_TRACE(dir);
    tb_init(dir);
    auto pos = make_pos(StartFEN);
    int matched = 0;
    for (const Sample &row : rows) {
      SCOPED_TRACE(row.fen);
      const bool present = have_material(dir, row.fen);
      pos->set(row.fen.c_str());
      int s1, s2;
      const int w = pos->wdl(&s1), d = pos->dtz(&s2);
      if (present) {
        EXPECT_NE(s1, 0);
      }
      if (s1) {
        EXPECT_EQ(w, row.wdl);
      }
      if (s2) {
        EXPECT_EQ(d, row.dtz);
      }
      matched += s1 && s2 && w == row.wdl && d == row.dtz;
    }
    if (dir == LOCAL_TB) {
      EXPECT_GE(matched, 67);
    } else {
      EXPECT_EQ(matched, 135);
    }
  }
}

TEST_F(Tablebases, BareKingsNeedNoTable) {
  tb_init("");
  auto pos = make_pos("8/8/8/3k4/8/8/8/4K3 w - - 0 1");
  int s;
  EXPECT_EQ(pos->wdl(&s), 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(pos->dtz(&s), 0);
  EXPECT_EQ(s, 1);
}

TEST_F(Tablebases, EnPassantIsTheOnlyWin) {
  tb_init(LOCAL_TB);
  auto pos = make_pos("8/8/8/6pP/3k4/8/2K5/8 w - g6 0 1");
  int s;
  EXPECT_EQ(pos->wdl(&s), 2);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(pos->dtz(&s), 1);
  EXPECT_EQ(s, 2);
}

TEST_F(Tablebases, MatedSideHasNoDistance) {
  tb_init(LOCAL_TB);
  auto pos = make_pos("8/8/2rr4/8/8/8/8/3K1k2 w - - 0 1");
  int s;
  EXPECT_EQ(pos->wdl(&s), -2);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(pos->dtz(&s), 0);
  EXPECT_EQ(s, 1);
}

// Whether the DTZ table of the position stores the other side to move.
bool dtz_stores_other_side(TbPos *p) {
  int s;
  p->dtz(&s);
  const DtzEntry *e = DTZ_table[0].entry;
  if (!e || e->material.has_pawns || e->material.symmetric) return false;
  Key key = pos_material_key(&p->pos);
  int side = key == e->material.key ? stm(&p->pos) == BLACK : stm(&p->pos) == WHITE;
  return (e->flags[0] & 1) != side;
}

// The one-ply search behind a table that stores the other side.
int dtz_from_children(TbPos *p, int wdl) {
  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(&p->pos, list);
  int best = wdl > 0 ? 1 << 20 : wdl_to_dtz[wdl + 2];
  for (ExtMove *m = list; m < end; m++) {
    if (is_capture(&p->pos, m->move) || type_of_p(moved_piece(&p->pos, m->move)) == PAWN) continue;
    p->pos.state->end_moves = p->movebuf;
    do_move(&p->pos, m->move, gives_check(&p->pos, p->pos.state, m->move));
    int s;
    int v = -p->dtz(&s);
    undo_move(&p->pos, m->move);
    EXPECT_NE(s, 0);
    if (wdl > 0 && v > 0 && v + 1 < best) best = v + 1;
    if (wdl < 0 && v - 1 < best) best = v - 1;
  }
  return best;
}

TEST_F(Tablebases, DtzThroughTheOtherSide) {
  tb_init(LOCAL_TB);
  int s;
  // Won: the rook side to move, stored for the bishop side.
  auto pos = make_pos("7k/1b6/8/8/5K2/8/3R4/8 w - - 0 1");
  ASSERT_TRUE(dtz_stores_other_side(pos.get()));
  EXPECT_EQ(pos->wdl(&s), 2);
  int d = pos->dtz(&s);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(dtz_from_children(pos.get(), 2), d);
  // Lost: the bare king to move, stored for the rook side.
  pos->set("8/8/8/6K1/8/8/3R4/1k6 b - - 0 1");
  ASSERT_TRUE(dtz_stores_other_side(pos.get()));
  d = pos->dtz(&s);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(d, -16);
  EXPECT_EQ(dtz_from_children(pos.get(), -2), d);
}

// A pawn move that keeps the win zeroes at once: the distance is one ply,
// or 101 for a win the fifty-move rule turns into a draw.
TEST_F(Tablebases, WinThroughAPawnMove) {
  tb_init(LOCAL_TB);
  for (const char *fen : {"8/4P3/8/8/8/k7/8/4K3 w - - 0 1", "8/8/8/8/8/k7/4P3/4K3 w - - 0 1"}) {
    auto pos = make_pos(fen);
    int s;
    EXPECT_EQ(pos->wdl(&s), 2) << fen;
    EXPECT_EQ(s, 1);
    EXPECT_EQ(pos->dtz(&s), 1) << fen;
    EXPECT_EQ(s, 1);
  }
  // Cursed wins need five pieces with pawns (several MB of tables): checked
  // where this machine has the shared set.
  if (have_dir(SHARED_TB)) {
    tb_init(SHARED_TB);
    auto pos = make_pos("8/8/1K3P2/1P6/8/1p6/3k4/8 w - - 0 1");
    int s;
    EXPECT_EQ(pos->wdl(&s), 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(pos->dtz(&s), 101);
    EXPECT_EQ(s, 1);
  }
}

// Search threads load WDL tables on first use, several at once.
struct ProbeJob {
  const std::vector<Sample> *rows;
  std::vector<int> values;
};

void *probe_rows(void *arg) {
  ProbeJob *job = (ProbeJob *)arg;
  auto pos = make_pos(StartFEN);
  for (const Sample &row : *job->rows) {
    pos->set(row.fen.c_str());
    int s;
    int w = pos->wdl(&s);
    job->values.push_back(s ? w : 99);
  }
  return nullptr;
}

TEST_F(Tablebases, ThreadsLoadAndProbeTogether) {
  std::vector<Sample> rows = read_samples(LOCAL_TB + "/sample-values.tsv");
  tb_init(LOCAL_TB);
  ProbeJob reference{&rows, {}};
  probe_rows(&reference);
  tb_init(LOCAL_TB);  // nothing loaded yet
  const int n = 4;
  ProbeJob jobs[n];
  PlatformThread threads[n];
  for (int i = 0; i < n; i++) {
    jobs[i].rows = &rows;
    ASSERT_TRUE(thread_start(&threads[i], probe_rows, &jobs[i]));
  }
  for (int i = 0; i < n; i++) thread_join(&threads[i]);
  for (int i = 0; i < n; i++) EXPECT_EQ(jobs[i].values, reference.values);
}

// --- root ranking -------------------------------------------------------------------

struct Ranked {
  std::vector<ExtMove> moves;
};

Ranked rank_root(TbPos *p) {
  ExtMove list[MAX_MOVES];
  int n = (int)(generate_legal(&p->pos, list) - list);
  TB_rank_root_moves(&p->pos, &tb_settings, &tb_search, list, n);
  return Ranked{std::vector<ExtMove>(list, list + n)};
}

// The DTZ the ranking gives a move: the child's value seen one ply earlier.
int move_dtz(TbPos *p, Move m) {
  p->pos.state->end_moves = p->movebuf;
  do_move(&p->pos, m, gives_check(&p->pos, p->pos.state, m));
  int s, dtz;
  if (rule50_count(&p->pos) == 0)
    dtz = wdl_to_dtz[-p->wdl(&s) + 2];
  else {
    int v = -p->dtz(&s);
    dtz = v > 0 ? v + 1 : v < 0 ? v - 1 : 0;
  }
  undo_move(&p->pos, m);
  EXPECT_NE(s, 0);
  return dtz;
}

TEST_F(Tablebases, ProbeLimitFollowsTheLargestTable) {
  tb_init(LOCAL_TB);
  default_tb_options();
  auto pos = make_pos("8/8/8/3k4/8/8/2R5/4K3 w - - 0 1");
  rank_root(pos.get());
  EXPECT_EQ(tb_search.probe_depth, 0);
  EXPECT_EQ(tb_search.use_rule50, 1);
  EXPECT_EQ(tb_search.root_in_tb, 1);
  tb_settings.probe_limit = 3;
  pos->set("8/8/8/3k4/8/8/2R5/4KR2 w - - 0 1");  // four pieces, above the limit
  Ranked r = rank_root(pos.get());
  EXPECT_EQ(tb_search.cardinality, 3);
  EXPECT_EQ(tb_search.probe_depth, 1);
  EXPECT_EQ(tb_search.root_in_tb, 0);
  for (const ExtMove &m : r.moves) EXPECT_EQ(m.value, 0);
  default_tb_options();
  // A five-piece name raises the limit; the start position probes nothing.
  TempDir five("limit_five");
  five.write("KRBvKR.rtbw", {});
  for (const std::string &dirs : {LOCAL_TB + ";" + five.path, SHARED_TB}) {
    if (dirs == SHARED_TB && !have_dir(SHARED_TB)) continue;
    tb_init(dirs);
    pos->set(StartFEN);
    rank_root(pos.get());
    EXPECT_EQ(tb_search.cardinality, 5) << dirs;
    EXPECT_EQ(tb_search.probe_depth, 0) << dirs;
  }
}

TEST_F(Tablebases, CastlingRootIsNeverRanked) {
  tb_init(LOCAL_TB);
  default_tb_options();
  auto pos = make_pos("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
  Ranked r = rank_root(pos.get());
  EXPECT_EQ(tb_search.root_in_tb, 0);
  EXPECT_EQ(tb_search.cardinality, 4);
  for (const ExtMove &m : r.moves) EXPECT_EQ(m.value, 0);
}

// Ranks after a DTZ ranking, checked move by move against the formula.
void expect_dtz_ranks(TbPos *p, const Ranked &r, int cnt50, bool rep) {
  EXPECT_EQ(tb_search.root_in_tb, 1);
  EXPECT_EQ(tb_search.cardinality, 0);
  for (const ExtMove &m : r.moves) {
    int dtz = move_dtz(p, m.move);
    int want = 0;
    if (dtz > 0) want = dtz + cnt50 <= 99 && !rep ? 1000 : 1000 - (dtz + cnt50);
    if (dtz < 0) want = -2 * dtz + cnt50 < 100 ? -1000 : -1000 + (-dtz + cnt50);
    EXPECT_EQ(m.value, want) << "dtz " << dtz;
  }
  for (size_t i = 1; i < r.moves.size(); i++) EXPECT_GE(r.moves[i - 1].value, r.moves[i].value);
}

TEST_F(Tablebases, WinsInsideTheFiftyMoveWindow) {
  tb_init(LOCAL_TB);
  default_tb_options();
  const char *root = "8/8/8/4k3/8/8/8/KR6 w - - %d 1";
  char fen[64];
  snprintf(fen, sizeof(fen), root, 0);
  auto pos = make_pos(fen);
  // The quickest win decides the window.
  Ranked r = rank_root(pos.get());
  int best = 1000;
  for (const ExtMove &m : r.moves)
    if (m.value == 1000) best = std::min(best, move_dtz(pos.get(), m.move));
  ASSERT_GT(best, 4);
  ASSERT_LT(best, 95);

  snprintf(fen, sizeof(fen), root, 99 - best);
  pos->set(fen);
  r = rank_root(pos.get());
  expect_dtz_ranks(pos.get(), r, 99 - best, false);
  EXPECT_EQ(r.moves[0].value, 1000);

  // The same position reached again after four reversible plies.
  snprintf(fen, sizeof(fen), root, 95 - best);
  pos->set(fen);
  for (const char *m : {"a1a2", "e5e6", "a2a1", "e6e5"}) pos->play(m);
  ASSERT_EQ(rule50_count(&pos->pos), 99 - best);
  EXPECT_EQ(has_repeated(pos->pos.state), 1);
  r = rank_root(pos.get());
  expect_dtz_ranks(pos.get(), r, 99 - best, true);
  EXPECT_EQ(r.moves[0].value, 901);
}

TEST(TablebaseRoot, RepetitionSinceTheLastZeroingMove) {
  auto pos = make_pos("8/8/8/4k3/8/8/8/KR6 w - - 0 1");
  EXPECT_EQ(has_repeated(pos->pos.state), 0);
  for (const char *m : {"a1a2", "e5e6", "a2a1"}) pos->play(m);
  EXPECT_EQ(has_repeated(pos->pos.state), 0);
  pos->play("e6e5");
  EXPECT_EQ(has_repeated(pos->pos.state), 1);
  pos->play("b1b2");  // still in the window: the repetition stays behind
  EXPECT_EQ(has_repeated(pos->pos.state), 1);
  pos->set("8/8/8/4k3/8/8/8/KR6 w - - 0 1");
  for (const char *m : {"a1a2", "e5e6", "a2a1", "e6d5", "b1b2", "d5e5"}) pos->play(m);
  EXPECT_EQ(has_repeated(pos->pos.state), 0);
}

TEST_F(Tablebases, LongResistanceWhenTheFiftyMoveDrawIsNear) {
  tb_init(LOCAL_TB);
  default_tb_options();
  auto pos = make_pos("8/8/8/4k3/8/8/8/KR6 b - - 80 1");
  Ranked r = rank_root(pos.get());
  expect_dtz_ranks(pos.get(), r, 80, false);
  EXPECT_GT(r.moves[0].value, -1000);
}

TEST_F(Tablebases, MatingMoveRanksFirst) {
  tb_init(LOCAL_TB);
  default_tb_options();
  auto pos = make_pos("7k/2Q5/6K1/8/8/8/8/8 w - - 98 1");
  Ranked r = rank_root(pos.get());
  ASSERT_GE(r.moves.size(), 3u);
  int top = 0, mates = 0;
  for (const ExtMove &m : r.moves) {
    bool mate = false;
    pos->pos.state->end_moves = pos->movebuf;
    do_move(&pos->pos, m.move, gives_check(&pos->pos, pos->pos.state, m.move));
    ExtMove replies[MAX_MOVES];
    mate = checkers(&pos->pos) && generate_legal(&pos->pos, replies) == replies;
    undo_move(&pos->pos, m.move);
    EXPECT_EQ(m.value == 1000, mate);
    top += m.value == 1000;
    mates += mate;
  }
  EXPECT_EQ(mates, 5);  // Qb8, Qc8, Qd8, Qg7, Qh7
  EXPECT_EQ(top, mates);
  for (int i = 0; i < mates; i++) EXPECT_EQ(r.moves[i].value, 1000);
}

TEST_F(Tablebases, ExchangeSortOrder) {
  tb_init(LOCAL_TB);
  default_tb_options();
  auto pos = make_pos("8/8/8/4k3/8/8/1R6/K7 w - - 0 1");
  ExtMove gen[MAX_MOVES];
  int n = (int)(generate_legal(&pos->pos, gen) - gen);
  Ranked r = rank_root(pos.get());
  ASSERT_EQ((int)r.moves.size(), n);
  // Give the generated list the ranks the moves received, then sort it the
  // same way by hand.
  for (int i = 0; i < n; i++)
    for (const ExtMove &m : r.moves)
      if (m.move == gen[i].move) gen[i].value = m.value;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++)
      if (gen[i].value < gen[j].value) std::swap(gen[i], gen[j]);
  for (int i = 0; i < n; i++) EXPECT_EQ(r.moves[i].move, gen[i].move) << i;
}

TEST_F(Tablebases, WdlRankingWithoutDtzFiles) {
  TempDir dir("wdl_only");
  for (const char *m : {"KRvK.rtbw", "KRvKR.rtbw"}) dir.copy(LOCAL_TB, m);
  tb_init(dir.path);
  default_tb_options();
  // Won root: probing in the search stays on.
  auto pos = make_pos("8/8/8/4k3/8/8/1R6/K7 w - - 0 1");
  Ranked r = rank_root(pos.get());
  EXPECT_EQ(tb_search.root_in_tb, 1);
  EXPECT_EQ(tb_search.cardinality, 4);
  EXPECT_EQ(r.moves[0].value, 1000);
  for (const ExtMove &m : r.moves) EXPECT_TRUE(m.value == 1000 || m.value == 0 || m.value == -1000);
  // Drawn root: probing in the search goes off.
  pos->set("3r4/8/8/4k3/8/8/1R6/K7 w - - 0 1");
  r = rank_root(pos.get());
  EXPECT_EQ(tb_search.root_in_tb, 1);
  EXPECT_EQ(tb_search.cardinality, 0);
  EXPECT_EQ(r.moves[0].value, 0);

  // The DTZ ranking alone fails on its first move and leaves no rank behind.
  pos->set("8/8/8/4k3/8/8/1R6/K7 w - - 0 1");
  ExtMove list[MAX_MOVES];
  const int n = (int)(generate_legal(&pos->pos, list) - list);
  for (int i = 0; i < n; i++) list[i].value = 7;
  EXPECT_EQ(root_probe_dtz(&pos->pos, &tb_search, list, n), 0);
  EXPECT_EQ(tb_search.root_in_tb, 0);
  for (int i = 0; i < n; i++) EXPECT_EQ(list[i].value, 0) << i;
}

TEST_F(Tablebases, RootWithoutMoves) {
  tb_init(LOCAL_TB);
  default_tb_options();
  auto pos = make_pos("8/8/2rr4/8/8/8/8/3K1k2 w - - 0 1");
  Ranked r = rank_root(pos.get());
  EXPECT_TRUE(r.moves.empty());
  EXPECT_EQ(tb_search.root_in_tb, 1);
  EXPECT_EQ(tb_search.cardinality, 0);
}

// --- long replayed games ------------------------------------------------------

// A game of bare kings that never zeroes: the white king walks a closed tour of
// 25 squares, the black one a tour of 5, so a position recurs only every 50
// plies and nothing in the last 99 plies repeats more than once.
std::string king_tours(int plies) {
  static const char *white[25] = {"a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "g2",
                                  "f2", "e2", "d2", "c2", "b2", "a3", "a4", "b4", "c3",
                                  "d3", "e3", "e4", "d4", "c4", "b3", "a2"};
  static const char *black[5] = {"e8", "d8", "d7", "e7", "f8"};
  std::string text;
  for (int t = 0; t < plies; t++) {
    const int i = t / 2;
    if (t % 2 == 0)
      text += std::string(white[i % 25]) + white[(i + 1) % 25] + " ";
    else
      text += std::string(black[i % 5]) + black[(i + 1) % 5] + " ";
  }
  return text;
}

// The front end's position: a heap stack of its exact size (so that the address
// sanitizer sees any read before it) with the root slot at entry 100.
struct ReplayedGame {
  static const int STACK = 215, ROOT = 100;
  std::unique_ptr<State[]> st{new State[STACK]()};
  std::unique_ptr<ExtMove[]> movebuf{new ExtMove[1000]()};
  Pos pos;

  ReplayedGame(const char *fen, std::string moves) {
    startup_once();
    pos_setup(&pos, st.get(), STACK, ROOT, movebuf.get(), fen, 0);
    replay_moves(&pos, moves.data(), st.get() + ROOT, movebuf.get());
  }
  explicit ReplayedGame(int plies)
      : ReplayedGame("4k3/8/8/8/8/8/8/K7 w - - 0 1", king_tours(plies)) {}
};

// The front end hides the positions of its history that had not occurred
// before from the search; the ranking's repetition test must still answer as
// on the game itself.
TEST(TablebaseRoot, RepetitionTestSeesThroughThePreparedHistory) {
  struct Case {
    const char *fen, *moves;
    int repeated;
  };
  const char *krk = "8/8/8/4k3/8/8/8/KR6 w - - 0 1";
  const Case cases[] = {
      {krk, "b1b2 e5e6 b2b3 e6e7 b3b4 e7e6 b4b5 e6e7 b5b6 e7d7", 0},  // no position twice
      {krk, "a1a2 e5e6 a2a1 e6e5", 1},                                // the root occurred before
      {krk, "a1a2 e5e6 a2a1 e6e5 b1b2", 1},                           // twice, behind the root
      {krk, "a1a2 e5e6 a2a1 e6e5 a1a2 e5e6 a2a1 e6e5", 1},            // three times
      {krk, "a1a2 e5e6 a2a1 e6e5 b1b7 e5e4 b7b8 e4e5 a1b2 e5e6", 1},  // twice, long behind
      // Twice, but before the last zeroing move.
      {"8/8/8/4k3/8/8/4P3/KR6 w - - 0 1", "a1a2 e5e6 a2a1 e6e5 e2e3 e5e6 b1b2 e6e5 b2b3", 0},
  };
  for (const Case &c : cases) {
    ReplayedGame g(c.fen, c.moves);
    auto raw = make_pos(c.fen);
    std::string text = c.moves;
    for (char *save = nullptr, *m = strtok_r(text.data(), " ", &save); m;
         m = strtok_r(nullptr, " ", &save))
      raw->play(m);
    ASSERT_EQ(g.pos.state->key, raw->pos.state->key) << c.moves;
    EXPECT_EQ(has_repeated(raw->pos.state), c.repeated) << c.moves;
    EXPECT_EQ(has_repeated(g.pos.state), c.repeated) << c.moves;
  }
}

// The search itself still sees a game position repeated only from its third
// occurrence on: the hidden first occurrences never match.
TEST(TablebaseRoot, PreparedHistoryStaysHiddenFromTheDrawTest) {
  ReplayedGame g("8/8/8/4k3/8/8/8/KR6 w - - 0 1", "a1a2 e5e6 a2a1 e6e5");
  const int want[4] = {0, 0, 0, 1};  // the fourth move recreates the root
  const char *moves[4] = {"a1a2", "e5e6", "a2a1", "e6e5"};
  for (int i = 0; i < 4; i++) {
    char text[8];
    snprintf(text, sizeof(text), "%s", moves[i]);
    Move m = uci_to_move(&g.pos, text);
    ASSERT_NE(m, MOVE_NONE);
    do_move(&g.pos, m, gives_check(&g.pos, g.pos.state, m));
    EXPECT_EQ(is_draw(&g.pos), want[i]) << moves[i];
  }
}

// Counts in the history below the root still hold values from before the
// roll-back of the stack; no backward walk may follow them past the history.
TEST_F(Tablebases, RepetitionWalkStaysInTheReplayedHistory) {
  tb_init(LOCAL_TB);
  default_tb_options();
  for (int plies : {200, 220, 251, 299, 420}) {
    ReplayedGame g(plies);
    ASSERT_EQ(g.pos.state->reversible_plies, 99) << plies;
    EXPECT_EQ(has_repeated(g.pos.state), 1) << plies;
    ExtMove list[MAX_MOVES];
    const int n = (int)(generate_legal(&g.pos, list) - list);
    TB_rank_root_moves(&g.pos, &tb_settings, &tb_search, list, n);
    EXPECT_EQ(tb_search.root_in_tb, 1) << plies;
  }
}

// A search thread's copy of the history: no state's look-back window reaches
// below the oldest copied state, and the root keeps its own count.
TEST_F(Tablebases, SearchThreadsGetAClosedHistory) {
  options_free();  // another suite of this process may have set them up
  engine_options_init();
  tb_init(LOCAL_TB);
  default_tb_options();
  request_hash(16);
  request_threads(2);
  process_delayed_settings();
  for (int plies : {220, 299}) {
    ReplayedGame g(plies);
    SearchJob job = search_job_defaults();
    job.limits.depth = 1;
    job.limits.start_time = now_ms();
    bench_search(&g.pos, &job);
    for (int i = 0; i < Threads.num_threads; i++) {
      const SearchThread *th = Threads.pos[i];
      const int k = (int)(th->pos.state - th->state_stack);
      ASSERT_EQ(k, 99) << plies;
      EXPECT_EQ(th->pos.state->reversible_plies, 99);
      for (int j = 0; j < k; j++)
        EXPECT_LE(th->state_stack[j].reversible_plies, j) << plies << " " << j;
    }
  }
  request_threads(1);
  process_delayed_settings();
  options_free();
}

}  // namespace
