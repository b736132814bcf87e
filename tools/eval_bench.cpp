// Evaluation speed: evaluations per second over the benchmark positions and
// over positions from random games, with warm pawn and material tables, and
// the hit rates of both tables.
// Usage: eval_bench [passes]   (default 200 passes over the bench positions)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/legality.h"
#include "board/makemove.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "moves/movegen.h"
#include "uci/benchmark.h"
#include "uci/uci.h"

struct Snapshot {
  Pos pos;
  State st;
};

enum { GAMES = 100, GAME_PLIES = 160 };

static PawnEntry *pawn_tab;
static MaterialEntry *material_tab;
static EvalData eval_data;

// A lone state: no move is made from a snapshot.
static void set_up(Snapshot *s, const char *fen) {
  s->pos.state = &s->st;
  pos_set(&s->pos, fen, 0);
}

// Positions in game order, as the search meets similar ones one after another.
static int random_games(Snapshot *out, int capacity) {
  static State st[GAME_PLIES + 8];
  uint64_t seed = 0x2545F4914F6CDD1DULL;
  int n = 0;
  for (int g = 0; g < GAMES && n < capacity; g++) {
    Pos pos;
    pos_setup(&pos, st, GAME_PLIES + 8, 4, nullptr, Defaults[g % 2], 0);
    for (int ply = 0; ply < GAME_PLIES && n < capacity; ply++) {
      ExtMove list[MAX_MOVES];
      ExtMove *end = generate_legal(&pos, list);
      if (end == list) break;
      if (!checkers(&pos)) {  // the search never evaluates in check
        char fen[128];
        pos_fen(&pos, fen);
        set_up(&out[n++], fen);
      }
      const Move m = list[prng_rand(&seed) % (uint64_t)(end - list)].move;
      do_move(&pos, m, gives_check(&pos, pos.state, m));
    }
  }
  return n;
}

struct Stats {
  uint64_t evals, material_hits, pawn_probes, pawn_hits, endgame, lazy;
};

// One pass that counts what evaluate will find in the tables.
static Stats count_pass(Snapshot *set, int n) {
  Stats s = {};
  for (int i = 0; i < n; i++) {
    Pos *pos = &set[i].pos;
    const Key mk = pos->state->material_key, pk = pos->state->pawn_key;
    s.evals++;
    s.material_hits += material_tab[mk >> 51].stored_key == mk;
    const MaterialEntry *me = material_probe(pos, material_tab);
    if (me->eval_func) {
      s.endgame++;
    } else {
      s.pawn_probes++;
      s.pawn_hits += pawn_tab[pk & (PAWN_TABLE_SIZE - 1)].stored_key == pk;
      const PawnEntry *pe = pawn_probe(pos, pawn_tab);
      const Score sc = pos->state->psq + S(me->imbalance, me->imbalance) + pe->score;
      const int v = (mg_value(sc) + eg_value(sc)) / 2;
      s.lazy += v > 1500 || v < -1500;
    }
    evaluate(pos, &eval_data);
  }
  return s;
}

static void run(const char *name, Snapshot *set, int n, int passes) {
  int64_t checksum = 0;
  for (int i = 0; i < n; i++) checksum += evaluate(&set[i].pos, &eval_data);  // warm the tables

  const auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < n; i++) checksum += evaluate(&set[i].pos, &eval_data);
  const auto t1 = std::chrono::steady_clock::now();

  const double secs = std::chrono::duration<double>(t1 - t0).count();
  const double evals = (double)n * passes;
  const Stats s = count_pass(set, n);
  printf("%-13s %6d positions x %4d passes: %10.0f evals/s, %6.1f ns/eval, checksum %lld\n", name,
         n, passes, evals / secs, secs * 1e9 / evals, (long long)checksum);
  printf(
      "%-13s material hits %5.1f%%, pawn hits %5.1f%%, endgame routines %4.1f%%, lazy exits "
      "%4.1f%%\n",
      "", 100.0 * s.material_hits / s.evals,
      s.pawn_probes ? 100.0 * s.pawn_hits / s.pawn_probes : 0.0, 100.0 * s.endgame / s.evals,
      100.0 * s.lazy / s.evals);
}

int main(int argc, char **argv) {
  const int passes = argc > 1 ? atoi(argv[1]) : 200;
  engine_startup();
  pawn_tab = pawn_table_alloc();
  material_tab = material_table_alloc();
  eval_data = {pawn_tab, material_tab};
  const int capacity = GAMES * GAME_PLIES;
  Snapshot *set = (Snapshot *)calloc((size_t)capacity, sizeof(Snapshot));
  if (!pawn_tab || !material_tab || !set || passes < 1) {
    fprintf(stderr, "eval_bench: out of memory or bad pass count\n");
    return 1;
  }

  int n = 0;
  for (const char *fen : Defaults) set_up(&set[n++], fen);
  run("bench FENs", set, n, passes);

  n = random_games(set, capacity);
  run("random games", set, n, passes / 20 > 0 ? passes / 20 : 1);

  free(set);
  pawn_table_free(pawn_tab);
  material_table_free(material_tab);
  return 0;
}
