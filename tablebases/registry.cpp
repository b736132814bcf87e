// Discovery and registration of the table files, their names and material
// keys, the mapping of WDL files on first use and the cache of DTZ tables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/io.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

// Registration and loading are kept apart: TB_init splits the directory list, tries each material
// name, and init_tb files every table found under its material key and the colour-swapped one,
// without mapping anything. The first WDL probe of a material then maps its file in
// load_wdl_table, under TB_mutex, and publishes it through the loaded flag. DTZ tables instead
// pass through a small most-recently-used array that is changed without a lock, even on a hit, so
// its callers must not run concurrently. TB_init frees what its previous call set up, so no probe
// may be running during it.
int TB_MaxCardinality = 0;

TbEntry TB_piece[TBMAX_PIECE];
TbEntry TB_pawn[TBMAX_PAWN];
int TBnum_piece, TBnum_pawn;
// A bucket is chosen by the top ten bits of the key. A slot is retired by zeroing its key while
// its entry pointer stays, so a null entry, not a zero key, marks a free slot.
TbHashSlot TB_hash[TB_HASH_BUCKETS][HSHMAX];
// Most recently used first. A slot with keys but a null entry remembers a table that could not be
// loaded, so its file is not tried again until the slot is pushed out.
DtzCacheSlot DTZ_table[DTZ_CACHE_SLOTS];

// Owns the text that the elements of paths point into, so both are freed together. Being non-null
// also tells TB_init that an earlier setup, mutex included, has to be torn down.
static char *path_string;
static char **paths;
static int num_paths;
static PlatformMutex TB_mutex;
static bool initialized;

// The letter at index i stands for piece type KING - i; prt_str and init_tb both depend on this
// order.
static const char pchr[] = "KQRBNP";

// Longest composed file name; longer ones are treated as absent.
enum { TB_PATH_MAX = 4096 };

// White's king and rook against Black's king and pawn give "KRvKP", or "KPvKR" with mirror set.
// The buffer needs room for every piece, the 'v' and the terminator; nothing here checks its size.
void prt_str(const Pos *pos, char *str, int mirror) {
  Color color = mirror ? BLACK : WHITE;
  for (int side = 0; side < 2; side++, color ^= 1) {
    for (PieceType pt = KING; pt >= PAWN; pt--)
      for (int i = popcount(pieces_cp(pos, color, pt)); i > 0; i--) *str++ = pchr[KING - pt];
    if (side == 0) *str++ = 'v';
  }
  *str = 0;
}

// A sum of per-piece constants, so piece order does not matter. With mirror set, Black's pieces
// are counted as White's, which gives the key of the colour-swapped material. It must stay the
// same sum that init_tb forms from a file name.
Key calc_key(const Pos *pos, int mirror) {
  Color first = mirror ? BLACK : WHITE;
  Key key = 0;
  for (PieceType pt = PAWN; pt <= KING; pt++) {
    key += (Key)popcount(pieces_cp(pos, first, pt)) * mat_key[make_piece(WHITE, pt)];
    key += (Key)popcount(pieces_cp(pos, first ^ 1, pt)) * mat_key[make_piece(BLACK, pt)];
  }
  return key;
}

// Path of the first directory that holds name + suffix as a regular file.
static bool open_tb(const char *name, const char *suffix, char *path) {
  for (int i = 0; i < num_paths; i++) {
    int n = snprintf(path, TB_PATH_MAX, "%s/%s%s", paths[i], name, suffix);
    // snprintf returns the length it needed, so a truncated path is skipped instead of being
    // looked up under a wrong name.
    if (n < 0 || n >= TB_PATH_MAX) continue;
    if (file_size(path) >= 0) return true;
  }
  return false;
}

// A directory listed more than once is searched once, where it first
// appears: every table lookup walks the list. Sorting finds the repeats
// without comparing every pair.
static void keep_first_of_each_directory(void) {
  std::vector<int> order(num_paths);
  for (int i = 0; i < num_paths; i++) order[i] = i;
  // Equal strings end up adjacent with the earliest index first, so every later one in a run is a
  // repeat. For "a;b;a" the order is 0, 2, 1 and index 2 is dropped. The comparison is textual:
  // "a" and "a/" count as different.
  std::sort(order.begin(), order.end(), [](int a, int b) {
    const int c = strcmp(paths[a], paths[b]);
    return c ? c < 0 : a < b;
  });
  std::vector<bool> repeat(num_paths, false);
  for (int i = 1; i < num_paths; i++)
    repeat[order[i]] = !strcmp(paths[order[i]], paths[order[i - 1]]);
  int kept = 0;
  for (int i = 0; i < num_paths; i++)
    if (!repeat[i]) paths[kept++] = paths[i];
  num_paths = kept;
}

int tb_directory_count(void) { return num_paths; }

// The failures are kept distinct because they are reported differently: map_file itself prints the
// message for MAP_FAILED, so callers must not add another.
enum { MAP_FOUND, MAP_MISSING, MAP_EMPTY, MAP_FAILED };

// A file that exists but cannot be mapped (no descriptor or address space
// left, no read access) is reported here and then treated like a damaged one:
// its table is absent and the engine goes on.
static int map_file(const char *name, const char *suffix, MappedFile *mf) {
  char path[TB_PATH_MAX];
  // Cleared first because callers pass the mapping to file_unmap even when no file was found.
  mf->data = nullptr;
  mf->size = 0;
  if (!open_tb(name, suffix, path)) return MAP_MISSING;
  if (file_map(path, mf)) return MAP_FOUND;
  int64_t size = file_size(path);
  if (size < 0) return MAP_MISSING;  // gone since it was found
  if (size == 0) return MAP_EMPTY;
  fprintf(stderr, "Could not map %s%s.\n", name, suffix);
  return MAP_FAILED;
}

static void add_to_hash(TbEntry *e, Key key) {
  TbHashSlot *bucket = TB_hash[key >> 54];
  for (int i = 0; i < HSHMAX; i++)
    if (!bucket[i].entry) {
      bucket[i].key.store(key, std::memory_order_relaxed);
      bucket[i].entry = e;
      return;
    }
  fprintf(stderr, "HSHMAX too low!\n");
  exit(1);
}

static void init_tb(const char *name) {
  char path[TB_PATH_MAX];
  if (!open_tb(name, ".rtbw", path)) return;

  // Indexed by piece code: the type, plus 8 for the side named after the 'v'.
  int counts[16] = {};
  int color = 0;
  for (const char *s = name; *s; s++) {
    if (*s == 'v') {
      color = 8;
      continue;
    }
    const char *f = strchr(pchr, *s);
    if (f) counts[(KING - (int)(f - pchr)) | color]++;
  }
  Key key = 0, key2 = 0;
  int total = 0;
  for (int c = 0; c < 16; c++) {
    key += (Key)counts[c] * mat_key[c];
    // XOR with 8 swaps the colours. Equal sums mean both sides have the same material, as in
    // KRvKR.
    key2 += (Key)counts[c] * mat_key[c ^ 8];
    total += counts[c];
  }

  TbMaterial m = {};
  m.key = key;
  m.num_pieces = (uint8_t)total;
  m.symmetric = key == key2;
  m.has_pawns = counts[W_PAWN] || counts[B_PAWN];
  if (!m.has_pawns) {
    int unique = 0;
    // Counts the piece codes that occur exactly once. KRvK has three (both kings and the rook) and
    // gets type 0; KRRvK has only the kings and gets type 2.
    for (int c = 0; c < 16; c++) unique += counts[c] == 1;
    m.enc_type = unique >= 3 ? 0 : 2;
  } else {
    // The leading side has the fewer pawns, but at least one.
    m.pawn_count[0] = (uint8_t)counts[W_PAWN];
    m.pawn_count[1] = (uint8_t)counts[B_PAWN];
    // KPPvKP becomes {1, 2} with Black leading, and KQvKP becomes {1, 0}. With equal counts White
    // leads.
    if (counts[B_PAWN] > 0 && (counts[W_PAWN] == 0 || counts[B_PAWN] < counts[W_PAWN])) {
      m.pawn_count[0] = (uint8_t)counts[B_PAWN];
      m.pawn_count[1] = (uint8_t)counts[W_PAWN];
    }
  }

  TbEntry *e;
  if (m.has_pawns) {
    if (TBnum_pawn == TBMAX_PAWN) {
      fprintf(stderr, "TBMAX_PAWN limit too low!\n");
      exit(1);
    }
    e = &TB_pawn[TBnum_pawn++];
  } else {
    if (TBnum_piece == TBMAX_PIECE) {
      fprintf(stderr, "TBMAX_PIECE limit too low!\n");
      exit(1);
    }
    e = &TB_piece[TBnum_piece++];
  }
  // Entries are reused after a new TB_init, and the teardown visits even those never mapped, so
  // the mapping must start out empty.
  e->map.data = nullptr;
  e->map.size = 0;
  e->material = m;
  e->loaded.store(0, std::memory_order_seq_cst);
  if (m.num_pieces > TB_MaxCardinality) TB_MaxCardinality = m.num_pieces;

  add_to_hash(e, key);
  // The second key lets a position with colours reversed find the same entry. Symmetric material
  // has a single key and would only waste a slot.
  if (key2 != key) add_to_hash(e, key2);
}

static void free_wdl_entry(TbEntry *e) {
  file_unmap(&e->map);
  tb_free_tables_wdl(e);
  e->loaded.store(0, std::memory_order_relaxed);
}

// Also frees the entry itself, so the caller has to clear or overwrite the cache slot that pointed
// to it.
static void free_dtz_entry(DtzEntry *e) {
  file_unmap(&e->map);
  tb_free_tables_dtz(e);
  free(e);
}

void TB_init(const char *path) {
  if (!initialized) {
    init_indices();
    initialized = true;
  }

  // The teardown loops use the table counts of the previous call, so it has to come before the
  // counts are reset.
  if (path_string) {
    free(path_string);
    free(paths);
    path_string = nullptr;
    paths = nullptr;
    num_paths = 0;
    for (int i = 0; i < TBnum_piece; i++) free_wdl_entry(&TB_piece[i]);
    for (int i = 0; i < TBnum_pawn; i++) free_wdl_entry(&TB_pawn[i]);
    for (int i = 0; i < DTZ_CACHE_SLOTS; i++)
      if (DTZ_table[i].entry) free_dtz_entry(DTZ_table[i].entry);
    mutex_destroy(&TB_mutex);
  }

  TBnum_piece = TBnum_pawn = 0;
  TB_MaxCardinality = 0;
  for (int i = 0; i < TB_HASH_BUCKETS; i++)
    for (int j = 0; j < HSHMAX; j++) {
      TB_hash[i][j].key.store(0, std::memory_order_relaxed);
      TB_hash[i][j].entry = nullptr;
    }
  for (int i = 0; i < DTZ_CACHE_SLOTS; i++) DTZ_table[i] = DtzCacheSlot{0, 0, nullptr};

  // Returning here leaves no tables and a null path_string, so the next call has nothing to tear
  // down.
  if (!path || !*path || !strcmp(path, "<empty>")) return;

  size_t len = strlen(path);
  path_string = (char *)malloc(len + 1);
  // Each directory takes at least one character plus a separator, so "a;b;c", of length 5, needs
  // at most 5 / 2 + 1 = 3 pointers.
  paths = (char **)malloc(sizeof(char *) * (len / 2 + 1));
  if (!path_string || !paths) {
    fprintf(stderr, "Could not allocate the tablebase path.\n");
    exit(1);
  }
  memcpy(path_string, path, len + 1);
  // Separators become terminators in place, and a run of them yields no empty directory.
  for (size_t i = 0; i < len;) {
    while (i < len && path_string[i] == ';') path_string[i++] = 0;
    if (i < len) paths[num_paths++] = &path_string[i];
    while (i < len && path_string[i] != ';') i++;
  }
  keep_first_of_each_directory();
  mutex_init(&TB_mutex);

  // Every material of up to six pieces, the stronger side named first.
  const char *letters = "QRBNP";
  char name[16];
  for (int a = 0; a < 5; a++) {
    snprintf(name, sizeof(name), "K%cvK", letters[a]);
    init_tb(name);
  }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++) {
      // Starting b at a gives KQvKR but not KRvKQ, which is the same table with colours swapped.
      snprintf(name, sizeof(name), "K%cvK%c", letters[a], letters[b]);
      init_tb(name);
    }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++) {
      snprintf(name, sizeof(name), "K%c%cvK", letters[a], letters[b]);
      init_tb(name);
    }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = 0; c < 5; c++) {
        // The sides differ in size here, so no colour swap can produce a duplicate and c runs over
        // all letters.
        snprintf(name, sizeof(name), "K%c%cvK%c", letters[a], letters[b], letters[c]);
        init_tb(name);
      }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = b; c < 5; c++) {
        snprintf(name, sizeof(name), "K%c%c%cvK", letters[a], letters[b], letters[c]);
        init_tb(name);
      }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = a; c < 5; c++)
        for (int d = c == a ? b : c; d < 5; d++) {
          snprintf(name, sizeof(name), "K%c%cvK%c%c", letters[a], letters[b], letters[c],
                   letters[d]);
          init_tb(name);
        }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = b; c < 5; c++)
        for (int d = 0; d < 5; d++) {
          snprintf(name, sizeof(name), "K%c%c%cvK%c", letters[a], letters[b], letters[c],
                   letters[d]);
          init_tb(name);
        }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = b; c < 5; c++)
        for (int d = c; d < 5; d++) {
          snprintf(name, sizeof(name), "K%c%c%c%cvK", letters[a], letters[b], letters[c],
                   letters[d]);
          init_tb(name);
        }

  out_printf("info string Found %d tablebases.\n", TBnum_piece + TBnum_pawn);
  out_flush();
}

bool load_wdl_table(const Pos *pos, TbEntry *e, TbHashSlot *slot) {
  if (e->loaded.load(std::memory_order_acquire)) return true;
  mutex_lock(&TB_mutex);
  // Another thread may have finished loading while this one waited for the lock.
  if (e->loaded.load(std::memory_order_relaxed)) {
    mutex_unlock(&TB_mutex);
    return true;
  }
  char name[16];
  // The file carries the name of the registered material, so the colours are swapped when the
  // position has the other key.
  prt_str(pos, name, pos_material_key(pos) != e->material.key);
  MappedFile mf;
  int found = map_file(name, ".rtbw", &mf);
  const bool ok = found == MAP_FOUND && tb_setup_wdl(e, &mf);
  if (found == MAP_MISSING)
    fprintf(stderr, "Could not find %s.rtbw\n", name);
  else if (!ok && found != MAP_FAILED)
    fprintf(stderr, "Corrupted table.\n");
  if (ok) {
    e->map = mf;
    // Stored last, with release order: a thread that reads 1 with acquire, without the lock, also
    // sees the finished tables and mapping.
    e->loaded.store(1, std::memory_order_release);
  } else {
    file_unmap(&mf);
    // Only the slot this probe came through is retired; the one for swapped colours keeps its key.
    slot->key.store(0, std::memory_order_relaxed);
  }
  mutex_unlock(&TB_mutex);
  return ok;
}

// Searches all buckets, since one entry can sit under two keys. The mapping is kept because other
// threads may still be reading it, and the test for a nonzero key keeps a second call for the same
// entry silent.
void tb_disable_corrupt(TbEntry *e) {
  mutex_lock(&TB_mutex);
  bool reported = false;
  for (int i = 0; i < TB_HASH_BUCKETS; i++)
    for (int j = 0; j < HSHMAX; j++)
      if (TB_hash[i][j].entry == e && TB_hash[i][j].key.load(std::memory_order_relaxed)) {
        TB_hash[i][j].key.store(0, std::memory_order_relaxed);
        if (!reported) fprintf(stderr, "Corrupted table.\n");
        reported = true;
      }
  mutex_unlock(&TB_mutex);
}

static void load_dtz_table(const Pos *pos, const char *name, int mirror) {
  // Overwrites the front slot without freeing it, so the caller must have shifted the cache first.
  // The keys are set before loading so that a failure is remembered.
  DTZ_table[0] = DtzCacheSlot{calc_key(pos, mirror), calc_key(pos, !mirror), nullptr};
  TbHashSlot *slot = tb_hash_find(DTZ_table[0].key);
  if (!slot) return;
  DtzEntry *e = (DtzEntry *)calloc(1, sizeof(DtzEntry));
  if (!e) return;
  int found = map_file(name, ".rtbz", &e->map);
  // The material comes from the WDL registration, so a DTZ file is used only where its WDL file
  // was found.
  e->material = slot->entry->material;
  if (found == MAP_FOUND && tb_setup_dtz(e, &e->map)) {
    DTZ_table[0].entry = e;
    return;
  }
  if (found == MAP_FOUND || found == MAP_EMPTY) fprintf(stderr, "Corrupted table.\n");
  free_dtz_entry(e);
}

// The returned entry belongs to the cache and lasts only until a later lookup evicts it. Null
// means the material is unregistered or its load failed.
DtzEntry *dtz_cache_lookup(const Pos *pos) {
  Key key = pos_material_key(pos);
  if (DTZ_table[0].key == key || DTZ_table[0].swapped_key == key) return DTZ_table[0].entry;
  for (int i = 1; i < DTZ_CACHE_SLOTS; i++)
    if (DTZ_table[i].key == key || DTZ_table[i].swapped_key == key) {
      DtzCacheSlot hit = DTZ_table[i];
      // Moves the hit to the front and keeps the rest in order: A, B, C with a hit on C becomes C,
      // A, B.
      for (; i > 0; i--) DTZ_table[i] = DTZ_table[i - 1];
      DTZ_table[0] = hit;
      return hit.entry;
    }
  TbHashSlot *slot = tb_hash_find(key);
  if (!slot) return nullptr;
  char name[16];
  int mirror = slot->entry->material.key != key;
  prt_str(pos, name, mirror);
  // The last entry is freed before the shift overwrites the only pointer to it.
  if (DTZ_table[DTZ_CACHE_SLOTS - 1].entry) free_dtz_entry(DTZ_table[DTZ_CACHE_SLOTS - 1].entry);
  for (int i = DTZ_CACHE_SLOTS - 1; i > 0; i--) DTZ_table[i] = DTZ_table[i - 1];
  load_dtz_table(pos, name, mirror);
  return DTZ_table[0].entry;
}

// Relies on the preceding lookup having brought the damaged table to the front. The keys stay, so
// later lookups get null instead of reading the file again.
void dtz_cache_drop_front(void) {
  if (!DTZ_table[0].entry) return;
  fprintf(stderr, "Corrupted table.\n");
  free_dtz_entry(DTZ_table[0].entry);
  DTZ_table[0].entry = nullptr;
}
