// Training positions from Oskel's own games: the engine plays itself from
// random openings at a fixed node limit and appends every quiet position it
// searched, with the search score and the game's result, to a file of
// 32-byte records (Record below). Appending whole games only
// makes a run resumable: a restart overwrites a torn tail and goes on with
// fresh openings.
// Usage: datagen FILE [nodes] [seed] [max positions] [Classical|Network]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "platform/platform.h"
#include "search/limits.h"
#include "search/pool.h"
#include "search/search.h"
#include "threads/control.h"
#include "uci/options.h"
#include "uci/uci.h"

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
  OPENING_SCORE_LIMIT = 400,  // a random opening this lopsided is thrown away
  WIN_SCORE = 2000,           // adjudicated as won after WIN_PLIES plies beyond it
  WIN_PLIES = 4,
  DRAW_SCORE = 8,  // adjudicated as drawn after DRAW_PLIES plies within it, late in a game
  DRAW_PLIES = 12,
  DRAW_FROM_PLY = 120,
};

static uint64_t splitmix(uint64_t *x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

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
  const int random_plies = 8 + (int)(splitmix(rng) & 1);
  for (int i = 0; i < random_plies; i++) {
    ExtMove list[MAX_MOVES];
    ExtMove *end = generate_legal(pos, list);
    if (end == list) return false;
    Move m = list[splitmix(rng) % (uint64_t)(end - list)].move;
    do_move(pos, m, gives_check(pos, pos->state, m));
  }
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

    if (!checkers(pos) && !is_capture_or_promotion(pos, best) && abs(score) < KNOWN_WIN_VALUE)
      game->records.push_back(pack(pos, score, random_plies + ply));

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
    if (pos->game_ply >= DRAW_FROM_PLY && draw_run >= DRAW_PLIES) {
      game->result = 1;
      return true;
    }
    do_move(pos, best, gives_check(pos, pos->state, best));
  }
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: datagen FILE [nodes] [seed] [max positions] [Classical|Network]\n");
    return 2;
  }
  const char *path = argv[1];
  const int64_t nodes = argc > 2 ? atoll(argv[2]) : 5000;
  const uint64_t seed = argc > 3 ? strtoull(argv[3], nullptr, 10) : 1;
  const int64_t max_positions = argc > 4 ? atoll(argv[4]) : INT64_MAX;
  // The evaluation that plays and scores the games (the built-in network
  // for Network).
  const char *evaluation = argc > 5 ? argv[5] : "Classical";
  if (strcmp(evaluation, "Classical") && strcmp(evaluation, "Network")) {
    fprintf(stderr, "datagen: the evaluation is Classical or Network, not %s\n", evaluation);
    return 2;
  }

  // Resume: keep the whole records already written.
  int64_t have = 0;
  if (FILE *f = fopen(path, "rb")) {
    fseek(f, 0, SEEK_END);
    have = ftell(f) / (int64_t)sizeof(Record);
    fclose(f);
  }
  FILE *out = fopen(path, have ? "r+b" : "wb");
  if (!out) {
    fprintf(stderr, "datagen: cannot open %s\n", path);
    return 1;
  }
  fseek(out, have * (long)sizeof(Record), SEEK_SET);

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
  request_hash(16);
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
  while (written < max_positions) {
    if (!play_game(&pos, stack, buffer, &job, &rng, nodes, &game)) continue;
    for (Record &r : game.records) r.result = (uint8_t)game.result;
    fwrite(game.records.data(), sizeof(Record), game.records.size(), out);
    fflush(out);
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
  fclose(out);
  free(stack);
  free(buffer);
  engine_shutdown();
  return 0;
}
