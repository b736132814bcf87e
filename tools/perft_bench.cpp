// Perft benchmark: checks every count of the perft EPD files to the deepest
// listed depth, then times perft from the start position and "Kiwipete".
// Usage: perft_bench [data-dir [start-depth]]   (defaults tests/data/perft, 6)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "platform/platform.h"
#include "uci/perft.h"
#include "uci/uci.h"

// Shared by every count() call: each call sets its position up again from these arrays, so nothing
// carries over from one position to the next, and two counts cannot run at once.
static State states[PERFT_MAX_DEPTH + 16];
static ExtMove moves[MAX_MOVES * (PERFT_MAX_DEPTH + 2)];

// Leaf count of depth d from fen, without printing.
static uint64_t count(const char *fen, int chess960, int d) {
  Pos pos;
  pos_setup(&pos, states, PERFT_MAX_DEPTH + 16, 5, moves, fen, chess960);
  // Depth 0 has one leaf, the position itself. Depths 0 to 2 are answered here, so perft_helper is
  // only entered with a depth of at least 1.
  if (d <= 0) return 1;
  ExtMove *end = generate_legal(&pos, moves);
  if (d == 1) return (uint64_t)(end - moves);
  if (d == 2) {
    uint64_t n = 0;
    for (ExtMove *m = moves; m < end; m++) {
      do_move(&pos, m->move, gives_check(&pos, pos.state, m->move));
      // The replies go behind the root list, from end on, because the loop is still reading the
      // root moves. They are counted without being played.
      n += (uint64_t)(generate_legal(&pos, end) - end);
      undo_move(&pos, m->move);
    }
    return n;
  }
  return perft_helper(&pos, d - 2, 0);
}

// Returns the number of failed lines; a file that cannot be opened counts as one, so main still
// exits with 1.
static int check_file(const char *path, int chess960, uint64_t *leaves, double *secs) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "Unable to open file %s\n", path);
    return 1;
  }
  int failures = 0;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char *semi = strchr(line, ';');
    if (!semi) continue;
    *semi = 0;
    int depth = 0;
    uint64_t expected = 0;
    // Keeps the deepest entry in whatever order they stand: ";D1 20 ;D2 400" gives depth 2 and
    // expected 400. The p++ steps past the current D so that the next search moves on.
    for (char *p = semi + 1; (p = strstr(p, "D"));) {
      int d;
      unsigned long long n;
      if (sscanf(p, "D%d %llu", &d, &n) == 2 && d > depth) depth = d, expected = n;
      p++;
    }
    int64_t t0 = now_ms();
    uint64_t got = count(line, chess960, depth);
    int64_t t1 = now_ms();
    *leaves += got;
    *secs += (double)(t1 - t0) / 1000.0;
    if (got != expected) {
      failures++;
      printf("FAIL %s depth %d: %llu, expected %llu\n", line, depth, (unsigned long long)got,
             (unsigned long long)expected);
    }
  }
  fclose(f);
  return failures;
}

static void timed(const char *name, const char *fen, int d, uint64_t expected) {
  int64_t t0 = now_ms();
  uint64_t n = count(fen, 0, d);
  // The extra millisecond keeps the division below from dividing by zero on a very short run.
  int64_t ms = now_ms() - t0 + 1;
  // Leaves per millisecond divided by 1000 are millions per second: 119060324 leaves in 1000 ms
  // print as 119.1. An expected count of 0 turns the check off, and a mismatch is only printed,
  // without touching the exit code.
  printf("%-10s perft %d: %llu%s  %lld ms  %.1f M leaf paths/s\n", name, d, (unsigned long long)n,
         expected && n != expected ? " (WRONG)" : "", (long long)ms, (double)n / ms / 1000.0);
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : "tests/data/perft";
  int start_depth = argc > 2 ? atoi(argv[2]) : 6;
  engine_startup();
  char path[1024];
  uint64_t leaves = 0;
  double secs = 0;
  snprintf(path, sizeof path, "%s/suite.epd", dir);
  int failures = check_file(path, 0, &leaves, &secs);
  snprintf(path, sizeof path, "%s/chess960.epd", dir);
  failures += check_file(path, 1, &leaves, &secs);
  printf("EPD files: %llu leaf paths in %.2f s (%.1f M/s), %d failure(s)\n",
         (unsigned long long)leaves, secs, secs > 0 ? (double)leaves / secs / 1e6 : 0.0, failures);

  // Indexed by depth, 0 to 8; a start depth outside that range is timed with no expected count.
  static const uint64_t start_counts[] = {1,       20,        400,           8902,          197281,
                                          4865609, 119060324, 3195901860ULL, 84998978956ULL};
  timed("startpos", StartFEN, start_depth,
        start_depth >= 0 && start_depth <= 8 ? start_counts[start_depth] : 0);
  timed("kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10", 5,
        193690690);
  return failures ? 1 : 0;
}
