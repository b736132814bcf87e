// Opening positions made by the engine, for the data-generation workloads of
// shared testing frameworks: a worker reads N "info string genfens <FEN>"
// lines and plays its games from them.
#include "uci/genfens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "platform/io.h"
#include "search/pool.h"
#include "search/search.h"
#include "search/tt.h"
#include "threads/control.h"
#include "uci/input.h"
#include "uci/options.h"

enum {
  // Room below the root for the history a search copies, and above it for
  // the random plies.
  GENFENS_ROOT = HISTORY_PLIES,
  GENFENS_STACK = HISTORY_PLIES + 16,
  GENFENS_MOVE_BUFFER = 1000,
  // The start of a book line that is read: room for any FEN.
  BOOK_LINE_MAX = 255,
  // Openings thrown away in a row before genfens gives up: the book's
  // positions are all over or lopsided, or there are no more new ones.
  GIVE_UP_AFTER = 1000,
};

static const char Usage[] = "usage: genfens N seed S book None|FILE";

uint64_t splitmix64(uint64_t *state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int play_random_plies(Pos *pos, uint64_t *rng) {
  const int plies = 8 + (int)(splitmix64(rng) & 1);
  for (int i = 0; i < plies; i++) {
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_legal(pos, list);
    if (end == list) return -1;
    Move m = list[splitmix64(rng) % (uint64_t)(end - list)].move;
    do_move(pos, m, gives_check(pos, pos->state, m));
  }
  return plies;
}

// A decimal number and nothing else (no sign, no blank), in [lo, hi].
static bool parse_number(const char *text, uint64_t lo, uint64_t hi, uint64_t *out) {
  if (!text || *text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9' || v > (UINT64_MAX - (uint64_t)(*p - '0')) / 10) return false;
    v = v * 10 + (uint64_t)(*p - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

static bool all_digits(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// A book line as a FEN: an EPD line (four fields, then operations) gets
// counters 0 1; a FEN line keeps its own. False for anything that is not a
// playable position. line is split in place; a cut line (only its start was
// kept) loses its last word, which may be cut too.
static bool book_fen(char *line, bool cut, int chess960, char fen[128]) {
  if (cut) {
    char *end = line + strlen(line);
    while (end > line && !strchr(" \t\r", end[-1])) end--;
    *end = 0;
  }
  char *save = nullptr, *f[6];
  int n = 0;
  for (char *t = strtok_r(line, " \t\r", &save); t && n < 6; t = strtok_r(nullptr, " \t\r", &save))
    f[n++] = t;
  if (n < 4) return false;
  // An EPD line may end its fields with the operations' separator.
  const size_t last = strlen(f[3]);
  if (last > 1 && f[3][last - 1] == ';') f[3][last - 1] = 0;
  const bool counters = n == 6 && all_digits(f[4]) && all_digits(f[5]);
  const int len = snprintf(fen, 128, "%s %s %s %s %s %s", f[0], f[1], f[2], f[3],
                           counters ? f[4] : "0", counters ? f[5] : "1");
  return len > 0 && len < 128 && !fen_invalid_reason(fen, chess960);
}

// The byte offsets of the book's good lines; false on a read error. Bad
// lines (not a position, holding a NUL byte) are left out. Of a long line
// only the start is read: the position comes first.
static bool scan_book(FILE *f, int chess960, std::vector<int64_t> *lines) {
  static char chunk[65536];
  char line[BOOK_LINE_MAX + 1], fen[128];
  size_t n = 0, got;
  bool bad = false, cut = false;
  int64_t offset = 0, start = 0;
  const auto end_line = [&]() {
    line[n] = 0;
    if (!bad && book_fen(line, cut, chess960, fen)) lines->push_back(start);
    n = 0;
    bad = cut = false;
  };
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0)
    for (size_t i = 0; i < got; i++) {
      const char c = chunk[i];
      offset++;
      if (c == '\n') {
        end_line();
        start = offset;
      } else if (c == 0)
        bad = true;
      else if (n == BOOK_LINE_MAX)
        cut = true;
      else
        line[n++] = c;
    }
  if (offset > start) end_line();
  return !ferror(f);
}

static bool seek_to(FILE *f, int64_t at) {
#ifdef _WIN32
  return _fseeki64(f, at, SEEK_SET) == 0;
#else
  return fseeko(f, (off_t)at, SEEK_SET) == 0;
#endif
}

// The book line at offset as a FEN, read as scan_book read it; false when it
// no longer is one (the file changed since).
static bool book_line(FILE *f, int64_t at, int chess960, char fen[128]) {
  char line[BOOK_LINE_MAX + 2];
  if (!seek_to(f, at)) return false;
  size_t n = fread(line, 1, BOOK_LINE_MAX + 1, f);
  line[n] = 0;
  if (char *end = (char *)memchr(line, '\n', n)) n = (size_t)(end - line);
  const bool cut = n > BOOK_LINE_MAX;
  line[cut ? (size_t)BOOK_LINE_MAX : n] = 0;
  return book_fen(line, cut, chess960, fen);
}

// Kings alone, or with one minor piece: no side can win.
static bool insufficient(const Pos *pos) {
  const int n = popcount(pieces(pos));
  return n == 2 || (n == 3 && pieces_pp(pos, KNIGHT, BISHOP));
}

// One line of refusal: what was expected and what came instead.
static void refuse(const char *expected, const char *text) {
  char shown[81];
  if (text)
    out_printf_locked("info string genfens: expected %s, not '%s'; %s\n", expected,
                      printable(shown, sizeof(shown), text), Usage);
  else
    out_printf_locked("info string genfens: expected %s, got nothing; %s\n", expected, Usage);
}

void genfens(char *args) {
  static const char Blanks[] = " \t\r";
  char *save = nullptr;
  const char *word[5];
  for (int i = 0; i < 5; i++) word[i] = strtok_r(i ? nullptr : args, Blanks, &save);
  // More words may follow the book: they are ignored.
  uint64_t count = 0, seed = 0;
  if (!parse_number(word[0], 1, GENFENS_MAX_COUNT, &count))
    return refuse("N (a whole number from 1 to 10000000)", word[0]);
  if (!word[1] || strcmp(word[1], "seed")) return refuse("the word seed", word[1]);
  if (!parse_number(word[2], 0, UINT64_MAX, &seed))
    return refuse("the seed (a whole number from 0 to 18446744073709551615)", word[2]);
  if (!word[3] || strcmp(word[3], "book")) return refuse("the word book", word[3]);
  if (!word[4]) return refuse("the book (None or a file)", word[4]);

  const int chess960 = option_value(OPT_CHESS960);
  FILE *book = nullptr;
  std::vector<int64_t> lines;
  if (strcmp(word[4], "None")) {
    char shown[4097];
    printable(shown, sizeof(shown), word[4]);
    FileOpenResult opened;
    int64_t size;
    book = file_open_read(word[4], &opened, &size);
    if (!book) {
      out_printf_locked("info string genfens: cannot open the book %s%s\n", shown,
                        opened == FILE_NOT_REGULAR ? " (not a regular file)" : "");
      return;
    }
    if (!scan_book(book, chess960, &lines) || lines.empty()) {
      out_printf_locked("info string genfens: %s %s\n",
                        ferror(book) ? "cannot read the book" : "no position in the book", shown);
      fclose(book);
      return;
    }
  }

  // One thread and the default table, from a cleared state: the same seed
  // gives the same positions whatever the options say. They last only for
  // genfens, as for bench.
  request_threads(1);
  request_hash(TT_DEFAULT_MB);
  process_delayed_settings();
  search_clear();
  SearchJob job = search_job_defaults();
  job.limits.nodes = OPENING_NODES;

  Pos pos;
  State *stack = (State *)malloc(GENFENS_STACK * sizeof(State));
  ExtMove *buffer = (ExtMove *)malloc(GENFENS_MOVE_BUFFER * sizeof(ExtMove));
  if (!stack || !buffer) {
    fprintf(stderr, "Out of memory.\n");
    exit(1);
  }

  // A quit sent while genfens runs ends it, as for bench.
  input_mark();
  std::unordered_set<Key> made;
  uint64_t rng = seed;
  int thrown = 0;
  char fen[128];
  while (made.size() < count && !out_closed() && !input_quit_since_mark(0)) {
    if (thrown == GIVE_UP_AFTER) {
      out_printf_locked(
          "info string genfens: gave up after %zu positions: %d openings in a row were over, "
          "lopsided or made before\n",
          made.size(), thrown);
      break;
    }
    thrown++;
    const char *start = StartFEN;
    if (book) {
      if (!book_line(book, lines[splitmix64(&rng) % lines.size()], chess960, fen)) continue;
      start = fen;
    }
    pos_setup(&pos, stack, GENFENS_STACK, GENFENS_ROOT, buffer, start, chess960);
    const int plies = play_random_plies(&pos, &rng);
    if (plies < 0) continue;
    pos.game_ply = (uint16_t)std::min<int>(pos.game_ply + plies, UINT16_MAX);
    ExtMove list[MAX_MOVES];
    if (checkers(&pos) || generate_legal(&pos, list) == list || is_draw(&pos) ||
        insufficient(&pos) || made.count(pos_key(&pos)))
      continue;
    // The position as its FEN tells it, without the plies before it: they
    // could make a repetition of a lost position look like a draw.
    pos_fen(&pos, fen);
    pos_setup(&pos, stack, GENFENS_STACK, GENFENS_ROOT, buffer, fen, chess960);
    // Only the score is wanted: the search's own lines stay unprinted.
    job.limits.start_time = now_ms();
    out_mute(true);
    bench_search(&pos, &job);
    out_mute(false);
    if (abs(main_thread()->root_moves->move[0].score) > OPENING_SCORE_LIMIT) continue;
    made.insert(pos_key(&pos));
    thrown = 0;
    out_printf_locked("info string genfens %s\n", fen);
  }

  if (book) fclose(book);
  free(stack);
  free(buffer);
  request_hash((uint64_t)option_value(OPT_HASH));
  request_threads((uint64_t)option_value(OPT_THREADS));
}
