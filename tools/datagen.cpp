// Training positions from Oskel's own games: the engine plays itself from
// random openings at a fixed node limit and appends every quiet position it
// searched, with the search score and the game's result, to a file of
// 32-byte records (Record below). Appending whole games only
// makes a run resumable: a restart overwrites a torn tail and goes on with
// fresh openings.
// One datagen at a time writes to a file (it is locked), and a file that is
// not one of records is refused, not appended to.
// Usage: datagen FILE [nodes] [seed] [max positions] [Classical|Network] [hash MB]
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "board/legality.h"
#include "board/makemove.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "moves/movegen.h"
#include "platform/platform.h"
#include "search/limits.h"
#include "search/pool.h"
#include "search/search.h"
#include "threads/control.h"
#include "uci/genfens.h"
#include "uci/options.h"
#include "uci/uci.h"
#ifdef _WIN32
// After the engine's headers: its macros reach only this file.
#include <windows.h>
#endif

#pragma pack(push, 1)
struct Record {
  uint64_t occupied;   // bit s: a piece on square s
  uint8_t pieces[16];  // piece codes of the occupied squares, lowest square first, low nibble first
  int16_t score;       // search score, side to move's view, engine units
  uint8_t result;      // 0 black won, 1 draw, 2 white won
  uint8_t side;        // side to move
  uint16_t fullmove;
  uint8_t halfmove;
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(Record) == 32, "records are 32 bytes");

enum {
  STACK = 700,
  ROOT = 110,
  MAX_GAME_PLIES = 500,
  WIN_SCORE = 2000,  // adjudicated as won after WIN_PLIES plies beyond it
  WIN_PLIES = 4,
  DRAW_SCORE = 8,  // adjudicated as drawn after DRAW_PLIES plies within it, late in a game
  DRAW_PLIES = 12,
  DRAW_FROM_PLY = 120,
};

static Record pack(const Pos *pos, Value score, int ply) {
  Record r;
  memset(&r, 0, sizeof(r));
  r.occupied = pieces(pos);
  int n = 0;
  for (Bitboard b = r.occupied; b; b &= b - 1, n++)
    r.pieces[n / 2] |= (uint8_t)(piece_on(pos, __builtin_ctzll(b)) << (4 * (n & 1)));
  r.score = (int16_t)score;
  r.side = (uint8_t)stm(pos);
  r.fullmove = (uint16_t)(1 + ply / 2);
  r.halfmove = pos->state->halfmove_clock;
  return r;
}

// Kings alone, or with one minor piece: no side can win.
static bool insufficient(const Pos *pos) {
  const int n = __builtin_popcountll(pieces(pos));
  return n == 2 || (n == 3 && pieces_pp(pos, KNIGHT, BISHOP));
}

struct Game {
  std::vector<Record> records;
  int result;  // white's view, as in Record
};

// One game from a random opening; false when the opening is thrown away.
static bool play_game(Pos *pos, State *stack, ExtMove *buffer, SearchJob *job, uint64_t *rng,
                      int64_t nodes, Game *game) {
  pos_setup(pos, stack, STACK, ROOT, buffer, StartFEN, 0);
  // Random plies as genfens plays them, under the same limit on the first
  // score.
  const int random_plies = play_random_plies(pos, rng);
  if (random_plies < 0) return false;
  search_new_game();
  game->records.clear();
  int win_run = 0, draw_run = 0, last_sign = 0;
  for (int ply = 0;; ply++) {
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_legal(pos, list);
    const int us_white = stm(pos) == WHITE;
    if (end == list) {
      game->result = !checkers(pos) ? 1 : us_white ? 0 : 2;
      return true;
    }
    if (is_draw(pos) || insufficient(pos) || ply >= MAX_GAME_PLIES) {
      game->result = 1;
      return true;
    }
    job->limits = LimitsType{};
    job->limits.nodes = nodes;
    job->limits.start_time = now_ms();
    bench_search(pos, job);
    const RootMove *rm = &main_thread()->root_moves->move[0];
    const Value score = rm->score;
    const Move best = rm->pv[0];
    if (ply == 0 && abs(score) > OPENING_SCORE_LIMIT) return false;

    // The network learns the scores it gave before their scaling by the
    // material (else the next one would be scaled twice).
    const Value recorded = eval_use_network ? network_unscaled(score, material_count(pos)) : score;
    if (!checkers(pos) && !is_capture_or_promotion(pos, best) && abs(recorded) < KNOWN_WIN_VALUE)
      game->records.push_back(pack(pos, recorded, random_plies + ply));

    // Adjudication, white's view.
    const int white_score = us_white ? score : -score;
    const int sign = white_score >= WIN_SCORE ? 1 : white_score <= -WIN_SCORE ? -1 : 0;
    win_run = sign && sign == last_sign ? win_run + 1 : sign ? 1 : 0;
    last_sign = sign;
    if (win_run >= WIN_PLIES) {
      game->result = sign > 0 ? 2 : 0;
      return true;
    }
    draw_run = abs(score) <= DRAW_SCORE ? draw_run + 1 : 0;
    // The game's ply, counting the random opening (do_move keeps no count).
    if (random_plies + ply >= DRAW_FROM_PLY && draw_run >= DRAW_PLIES) {
      game->result = 1;
      return true;
    }
    do_move(pos, best, gives_check(pos, pos->state, best));
  }
}

static const char USAGE[] =
    "usage: datagen FILE [nodes >= 1] [seed] [max positions >= 1] [Classical|Network] [hash MB "
    "1..1024, default 16]\n";

static int usage(const char *what, const char *text) {
  fprintf(stderr, "datagen: %s, not '%s'\n%s", what, text, USAGE);
  return 2;
}

// A decimal number and nothing else, in [lo, hi].
static bool parse_number(const char *text, uint64_t lo, uint64_t hi, uint64_t *out) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  if (*end || errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Whether r could be one of ours: the fields in range and the pieces those
// of a position (valid codes, one king a side, no pawn on a back rank, no
// code past the last occupied square). A file of anything else is refused
// rather than cut and appended to.
static bool plausible(const Record *r) {
  const int n = __builtin_popcountll(r->occupied);
  if (r->side > 1 || r->result > 2 || r->reserved || n < 2 || n > 32 ||
      abs(r->score) >= KNOWN_WIN_VALUE)
    return false;
  int kings[2] = {0, 0};
  Bitboard b = r->occupied;
  for (int i = 0; i < 32; i++) {
    const int code = (r->pieces[i / 2] >> (4 * (i & 1))) & 15;
    if (i >= n) {
      if (code) return false;
      continue;
    }
    const int type = code & 7, rank = __builtin_ctzll(b) >> 3;
    b &= b - 1;
    if (type < PAWN || type > KING || (type == PAWN && (rank == 0 || rank == 7))) return false;
    if (type == KING) kings[code >> 3]++;
  }
  return kings[0] == 1 && kings[1] == 1;
}

// Opens path for reading and writing, created if need be and never cut, and
// locks it for as long as it stays open: a second datagen on the same file
// would write over the first one's games. Only a regular file is opened.
// *busy tells a file locked by another process from other failures.
static FILE *open_locked(const char *path, bool *busy, int64_t *size) {
  *busy = false;
#ifdef _WIN32
  const int fd = _open(path, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  struct _stati64 st;
  if (_fstati64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) {
    errno = EINVAL;
    _close(fd);
    return nullptr;
  }
  // One byte far past any data: the lock keeps other datagens out without
  // barring readers from the records.
  OVERLAPPED at;
  memset(&at, 0, sizeof(at));
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  if (!LockFileEx((HANDLE)_get_osfhandle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                  0, 1, 0, &at)) {
    *busy = GetLastError() == ERROR_LOCK_VIOLATION;
    _close(fd);
    return nullptr;
  }
  if (_fstati64(fd, &st) != 0) {
    _close(fd);
    return nullptr;
  }
  *size = (int64_t)st.st_size;
  FILE *f = _fdopen(fd, "r+b");
  if (!f) _close(fd);
  return f;
#else
  // Looked at first: opening a device can have effects of its own.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    close(fd);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    close(fd);
    return nullptr;
  }
  // The size once locked: no other datagen writes to it any more.
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  *size = (int64_t)st.st_size;
  FILE *f = fdopen(fd, "r+b");
  if (!f) close(fd);
  return f;
#endif
}

// The number of whole records in f, all of them checked; -1 when one is not
// a record of ours (*bad: its index), -2 on a read error.
static int64_t check_records(FILE *f, int64_t size, int64_t *bad) {
  const int64_t whole = size / (int64_t)sizeof(Record);
  std::vector<Record> chunk(4096);
  for (int64_t at = 0; at < whole;) {
    const size_t n = (size_t)std::min<int64_t>(whole - at, (int64_t)chunk.size());
    if (fread(chunk.data(), sizeof(Record), n, f) != n) return -2;
    for (size_t i = 0; i < n; i++)
      if (!plausible(&chunk[i])) {
        *bad = at + (int64_t)i;
        return -1;
      }
    at += (int64_t)n;
  }
  return whole;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 7) {
    fputs(USAGE, stderr);
    return 2;
  }
  // An option is never taken for the file to write (a run on "--help" would
  // fill a file of that name); a file so named is given as ./-name.
  if (argv[1][0] == '-') {
    const bool help = !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help");
    fputs(USAGE, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const char *path = argv[1];
  uint64_t nodes = 5000, seed = 1, max_positions = INT64_MAX, hash_mb = 16;
  if (argc > 2 && !parse_number(argv[2], 1, INT64_MAX, &nodes))
    return usage("the node count is a whole number from 1 up", argv[2]);
  if (argc > 3 && !parse_number(argv[3], 0, UINT64_MAX, &seed))
    return usage("the seed is a whole number from 0 up", argv[3]);
  if (argc > 4 && !parse_number(argv[4], 1, INT64_MAX, &max_positions))
    return usage("the position count is a whole number from 1 up", argv[4]);
  // The evaluation that plays and scores the games (the built-in network
  // for Network).
  const char *evaluation = argc > 5 ? argv[5] : "Classical";
  if (strcmp(evaluation, "Classical") && strcmp(evaluation, "Network"))
    return usage("the evaluation is Classical or Network", evaluation);
  // A small table is as good for a few thousand nodes a move, and many
  // processes' tables then stay in the shared cache; the default keeps the
  // games of the runs made with 16.
  if (argc > 6 && !parse_number(argv[6], 1, 1024, &hash_mb))
    return usage("the hash size is a whole number of MB from 1 to 1024", argv[6]);

  // Resume: keep the whole records already written; a torn tail is written
  // over.
  bool busy = false;
  int64_t size = 0, bad = 0;
  FILE *out = open_locked(path, &busy, &size);
  if (!out) {
    if (busy)
      fprintf(stderr, "datagen: %s is in use by another datagen\n", path);
    else
      fprintf(stderr, "datagen: cannot open %s: %s\n", path,
              errno == EINVAL ? "not a regular file" : strerror(errno));
    return 1;
  }
  const int64_t have = check_records(out, size, &bad);
  if (have < 0 || (have == 0 && size > 0)) {
    if (have == -2)
      fprintf(stderr, "datagen: cannot read %s: %s\n", path, strerror(errno));
    else if (have == -1)
      fprintf(stderr,
              "datagen: %s is not a file of datagen records (record %" PRId64
              " is none); not writing to it\n",
              path, bad);
    else
      fprintf(stderr,
              "datagen: %s holds %" PRId64 " bytes, not one whole record; not writing to it\n",
              path, size);
    fclose(out);
    return 1;
  }
  // Reading and writing meet at a seek.
  if (fseek(out, 0, SEEK_CUR) != 0) {
    fprintf(stderr, "datagen: cannot seek in %s: %s\n", path, strerror(errno));
    fclose(out);
    return 1;
  }

  // The search's own lines are of no use here.
#ifdef _WIN32
  if (!freopen("NUL", "w", stdout)) return 1;
#else
  if (!freopen("/dev/null", "w", stdout)) return 1;
#endif
  stdio_init();
  engine_startup();
  engine_options_init();
  request_threads(1);
  request_hash(hash_mb);
  option_set("Evaluation", evaluation);
  process_delayed_settings();
  SearchJob job = search_job_defaults();
  options_to_settings(&job);

  Pos pos;
  State *stack = (State *)calloc(STACK, sizeof(State));
  ExtMove *buffer = (ExtMove *)calloc(10000, sizeof(ExtMove));
  if (!stack || !buffer) return 1;

  // Each (seed, resume point) pair gives its own openings.
  uint64_t rng = seed * 0x100000001B3ULL ^ (uint64_t)have;
  Game game;
  int64_t written = have, games = 0;
  const int64_t start = now_ms();
  int64_t last_report = start;
  int status = 0;
  while (written < (int64_t)max_positions) {
    if (!play_game(&pos, stack, buffer, &job, &rng, (int64_t)nodes, &game)) continue;
    for (Record &r : game.records) r.result = (uint8_t)game.result;
    // A short write (a full disk, a file size limit) ends the run: the
    // records it reports must be the ones in the file.
    if (fwrite(game.records.data(), sizeof(Record), game.records.size(), out) !=
            game.records.size() ||
        fflush(out) != 0) {
      fprintf(stderr, "datagen %s: writing failed after %" PRId64 " positions: %s\n", path, written,
              strerror(errno));
      status = 1;
      break;
    }
    written += (int64_t)game.records.size();
    games++;
    const int64_t now = now_ms();
    if (now - last_report >= 10000) {
      last_report = now;
      fprintf(stderr,
              "datagen %s: %" PRId64 " positions (%" PRId64 " new, %" PRId64
              " games), %.0f positions/s\n",
              path, written, written - have, games,
              (double)(written - have) * 1000.0 / (double)(now - start + 1));
    }
  }
  if (fclose(out) != 0 && !status) {
    fprintf(stderr, "datagen %s: closing failed: %s\n", path, strerror(errno));
    status = 1;
  }
  free(stack);
  free(buffer);
  engine_shutdown();
  return status;
}
