// libFuzzer target for tablebase files: the input is taken as the WDL file (or,
// with the DTZ magic, the DTZ file) of one of a few materials, beside the real
// files of every other table. It is decoded from an exact-size copy, so that
// the address sanitizer sees any read past its end, and then registered and
// probed like any table: WDL and DTZ of a fixed set of positions of that
// material and a root ranking. A damaged file must be refused or give values
// in range; nothing may crash.
//
// OSKEL_TB_DATA (environment) overrides the directory of the real tables.
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/legality.h"
#include "board/position.h"
#include "moves/movegen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"
#include "uci/options.h"
#include "uci/uci.h"

#ifndef OSKEL_TB_DATA
#define OSKEL_TB_DATA "tests/data/tb"
#endif

namespace fs = std::filesystem;

namespace {

// One of each layout: three unique pieces, kings alone leading (enc 2), a
// symmetric table, pawns of one side, pawns of both sides.
const char *const Materials[] = {"KRvK", "KQvK", "KNNvK", "KBvKB", "KPvK", "KPvKP"};
const int NumMaterials = sizeof(Materials) / sizeof(Materials[0]);

struct Probe {
  State st[64];
  Pos pos;
  ExtMove movebuf[2000];
};

std::string work_dir;
std::vector<std::string> positions[NumMaterials];
// Registration of each material's entry (it does not depend on the file's
// contents).
TbMaterial heads[NumMaterials];
Probe *probe;

void remove_work_dir(void) {
  std::error_code ec;
  if (!work_dir.empty()) fs::remove_all(work_dir, ec);
}

bool set_position(const char *fen) {
  if (fen_invalid_reason(fen, 0)) return false;
  pos_setup(&probe->pos, probe->st, sizeof(probe->st) / sizeof(State), 4, probe->movebuf, fen, 0);
  return true;
}

// A fixed set of legal positions of the material, both sides to move, from a
// fixed pseudo-random sequence (pawns on ranks 2 to 7).
void make_positions(int m) {
  const char *name = Materials[m];
  uint64_t rng = 0x9E3779B97F4A7C15ull * (uint64_t)(m + 1);
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  for (int tries = 0; tries < 20000 && positions[m].size() < 24; tries++) {
    char board[64];
    memset(board, 0, sizeof(board));
    bool ok = true;
    bool white = true;
    for (const char *c = name; *c && ok; c++) {
      if (*c == 'v') {
        white = false;
        continue;
      }
      int sq, guard = 0;
      do {
        sq = (int)(next() % 64);
      } while ((board[sq] || (*c == 'P' && (sq < 8 || sq >= 56))) && ++guard < 100);
      if (guard >= 100) ok = false;
      board[sq] = white ? *c : (char)(*c - 'A' + 'a');
    }
    if (!ok) continue;
    std::string fen;
    for (int rank = 7; rank >= 0; rank--) {
      int empty = 0;
      for (int file = 0; file < 8; file++) {
        char p = board[rank * 8 + file];
        if (!p) {
          empty++;
          continue;
        }
        if (empty) fen += (char)('0' + empty);
        empty = 0;
        fen += p;
      }
      if (empty) fen += (char)('0' + empty);
      if (rank) fen += '/';
    }
    fen += positions[m].size() % 2 ? " b - - 0 1" : " w - - 0 1";
    if (set_position(fen.c_str())) positions[m].push_back(fen);
  }
  // An en-passant capture for the pawns of both sides.
  if (!strcmp(name, "KPvKP")) {
    positions[m].push_back("k7/8/8/3pP3/8/8/8/7K w - d6 0 1");
    positions[m].push_back("7k/8/8/8/2Pp4/8/8/K7 b - c3 0 1");
  }
}

void setup(void) {
  engine_startup();
  // The registry prints its count at every (re)initialisation.
  if (!freopen("/dev/null", "w", stdout)) exit(1);
  options_map[OPT_TB_PROBE_LIMIT].value = 6;
  options_map[OPT_TB_PROBE_DEPTH].value = 1;
  options_map[OPT_TB_50_MOVE_RULE].value = 1;
  probe = new Probe();

  const char *src = getenv("OSKEL_TB_DATA");
  if (!src) src = OSKEL_TB_DATA;
  char tmpl[] = "/tmp/oskel_fuzz_tb_XXXXXX";
  if (!mkdtemp(tmpl)) exit(1);
  work_dir = tmpl;
  atexit(remove_work_dir);
  std::error_code ec;
  for (const auto &f : fs::directory_iterator(src, ec)) {
    const std::string ext = f.path().extension().string();
    if (ext == ".rtbw" || ext == ".rtbz")
      fs::copy_file(f.path(), work_dir + "/" + f.path().filename().string(),
                    fs::copy_options::overwrite_existing, ec);
  }
  for (int m = 0; m < NumMaterials; m++) {
    if (!fs::exists(work_dir + "/" + Materials[m] + ".rtbw")) {
      fprintf(stderr, "fuzz_tb: no %s.rtbw in %s\n", Materials[m], src);
      exit(1);
    }
    make_positions(m);
  }
  TB_init(work_dir.c_str());
  for (int m = 0; m < NumMaterials; m++) {
    set_position(positions[m][0].c_str());
    const TbHashSlot *slot = tb_hash_find(pos_material_key(&probe->pos));
    if (!slot) exit(1);
    const TbEntry *e = slot->entry;
    heads[m] = e->material;
  }
  TB_init("");
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// The material whose piece codes the header names (either colour assignment);
// otherwise one chosen by the flags byte, so that damaged headers are still
// tried against every layout.
int pick_material(const uint8_t *data, size_t size) {
  for (int m = 0; m < NumMaterials; m++) {
    int want[16] = {}, swapped[16] = {};
    int color = 0, n = 0;
    bool pawns = false, both_pawns = false;
    for (const char *c = Materials[m]; *c; c++) {
      if (*c == 'v') {
        color = 8;
        continue;
      }
      static const char order[] = "PNBRQK";
      int code = (int)(strchr(order, *c) - order) + 1;
      want[code | color]++;
      swapped[code | (color ^ 8)]++;
      n++;
      if (*c == 'P') {
        both_pawns = pawns && color;
        pawns = true;
      }
    }
    size_t start = 6 + (both_pawns ? 1 : 0);
    if (size < start + n) continue;
    int got[16] = {};
    for (int i = 0; i < n; i++) got[data[start + i] & 0x0f]++;
    if (!memcmp(got, want, sizeof(got)) || !memcmp(got, swapped, sizeof(got))) return m;
  }
  return size > 4 ? data[4] % NumMaterials : 0;
}

void check_tables(const TbStoredTable *sides, int count) {
  for (int i = 0; i < count; i++) {
    const DecodeTable *d = sides[i].table;
    if (!d) continue;
    const uint64_t n = d->num_values;
    if (!n) continue;
    const uint64_t step = n / 11 + 1;
    for (uint64_t idx = 0; idx < n; idx += step) decompress_pairs(d, idx);
    decompress_pairs(d, n - 1);
  }
}

// The input decoded on its own from an exact-size heap copy.
void decode_alone(const TbMaterial &h, bool dtz, const uint8_t *data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  MappedFile mf = {copy.data(), copy.size()};
  if (!dtz) {
    TbEntry *e = new TbEntry();
    e->material = h;
    if (tb_setup_wdl(e, &mf)) {
      check_tables(&e->side[0][0], 8);
      tb_free_tables_wdl(e);
    }
    delete e;
  } else {
    DtzEntry *e = new DtzEntry();
    e->material = h;
    if (tb_setup_dtz(e, &mf)) {
      check_tables(e->file, 4);
      tb_free_tables_dtz(e);
    }
    delete e;
  }
}

// The rest of the last page of a mapping: reads there go past the file.
void poison_tail(const MappedFile &mf, bool on) {
  if (!mf.data || !mf.size) return;
  const uintptr_t end = (uintptr_t)mf.data + mf.size;
  const uintptr_t page_end = (end + 4095) & ~(uintptr_t)4095;
  if (on)
    ASAN_POISON_MEMORY_REGION((void *)end, page_end - end);
  else
    ASAN_UNPOISON_MEMORY_REGION((void *)end, page_end - end);
}

void probe_positions(int m) {
  // Loads the WDL file first and fences the rest of its last page. (It stays
  // mapped until the next TB_init; a DTZ mapping can be dropped while probing,
  // so its tail is left alone: decode_alone covers the DTZ decoding.)
  set_position(positions[m][0].c_str());
  TbHashSlot *slot = tb_hash_find(pos_material_key(&probe->pos));
  TbEntry *wdl = slot && load_wdl_table(&probe->pos, slot->entry, slot) ? slot->entry : nullptr;
  if (wdl) poison_tail(wdl->map, true);

  for (const std::string &fen : positions[m]) {
    set_position(fen.c_str());
    int success;
    int w = TB_probe_wdl(&probe->pos, &success);
    if (success < 0 || success > 2 || (success && (w < -2 || w > 2))) __builtin_trap();
    int d = TB_probe_dtz(&probe->pos, &success);
    if (success < 0 || success > 2 || (success && (d < -2000 || d > 2000))) __builtin_trap();
  }
  set_position(positions[m][0].c_str());
  ExtMove list[MAX_MOVES];
  const int n = (int)(generate_legal(&probe->pos, list) - list);
  TbSearch tb;
  TB_rank_root_moves(&probe->pos, &TB_SETTINGS_DEFAULT, &tb, list, n);
  if (wdl) poison_tail(wdl->map, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setup();
    ready = true;
  }
  static const uint8_t DtzMagic[4] = {0xD7, 0x66, 0x0C, 0xA5};
  const bool dtz = size >= 4 && !memcmp(data, DtzMagic, 4);
  const int m = pick_material(data, size);
  const std::string file = work_dir + "/" + Materials[m] + (dtz ? ".rtbz" : ".rtbw");
  const std::vector<uint8_t> real = read_file(file);

  decode_alone(heads[m], dtz, data, size);

  if (!write_file(file, data, size)) exit(1);
  TB_init(work_dir.c_str());
  probe_positions(m);
  TB_init("");
  if (!write_file(file, real.data(), real.size())) exit(1);
  return 0;
}
