// The benchmark over built-in, current or file positions.
#include "uci/benchmark.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/evaluate.h"
#include "platform/platform.h"
#include "search/pool.h"
#include "search/tt.h"
#include "threads/control.h"
#include "search/limits.h"
#include "uci/input.h"
#include "uci/options.h"
#include "uci/perft.h"
#include "uci/uci.h"

const char *const Defaults[BENCH_POSITION_COUNT] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
};

enum { BENCH_STACK_SIZE = 105, BENCH_ROOT = 5, BENCH_MOVE_BUFFER = 10000 };
// "bench ... perft" walks the benchmark's own stack one state per ply.
static_assert((int)BENCH_ROOT + (int)PERFT_MAX_DEPTH < (int)BENCH_STACK_SIZE,
              "perft depth fits the bench stack");

// The benchmark's own table size and thread count last only for it: the next
// isready or go goes back to what the options say.
static void restore_option_settings(void) {
  request_hash((uint64_t)option_value(OPT_HASH));
  request_threads((uint64_t)option_value(OPT_THREADS));
}

// Reads one line of f into line (at most size - 1 bytes, the rest of an
// overlong line dropped); false at the end of the file. The text ends at a
// NUL byte, but the line still ends only at its newline.
static bool read_line(FILE *f, char *line, size_t size) {
  size_t n = 0;
  bool cut = false;
  int c = fgetc(f);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = fgetc(f)) {
    if (c == 0) cut = true;
    if (!cut && n + 1 < size) line[n++] = (char)c;
  }
  while (n && line[n - 1] == '\r') n--;
  line[n] = 0;
  return true;
}

// Whether the benchmark should end now: a "quit" the client sent since it
// began (waited for up to ms), or an output no one reads.
static bool bench_interrupted(int ms) { return out_closed() || input_quit_since_mark(ms); }

static bool perft_interrupted(void) { return bench_interrupted(0); }

// One search of the benchmark; an interruption stops it (*stopped), as
// "quit" would stop a search the client started. Input that cannot be
// looked into is not polled: the search is waited for, and a closed output
// ends the benchmark at the next position.
static uint64_t search_one(Pos *pos, const SearchJob *job, bool *stopped) {
  if (!input_can_look_ahead()) return bench_search(pos, job);
  search_go(pos, job);
  // The wait is on the search's end, so that the next position starts at
  // once; the input is looked at in between.
  while (!search_wait_for(1))
    if (bench_interrupted(0)) {
      *stopped = true;
      search_stop();
      search_wait();
      break;
    }
  return threads_nodes_searched();
}

// Reads every line of a file as one FEN; returns the count or -1. Only a
// regular file is read: a device could be read for ever, a pipe wait for a
// writer.
static int read_fen_file(const char *name, char ***out) {
  FileOpenResult opened;
  int64_t size;
  FILE *f = file_open_read(name, &opened, &size);
  if (!f) return -1;
  int count = 0, cap = 0;
  char **lines = nullptr;
  char line[256];
  // An overlong line is no FEN: only its start is kept, to be refused.
  while (read_line(f, line, sizeof(line))) {
    if (count == cap) {
      cap = cap ? 2 * cap : 64;
      char **grown = (char **)realloc(lines, (size_t)cap * sizeof(char *));
      if (!grown) break;
      lines = grown;
    }
    lines[count] = strdup(line);
    if (lines[count]) count++;
  }
  fclose(f);
  *out = lines;
  return count;
}

static void print_totals(uint64_t total, int64_t elapsed) {
  const unsigned long long nps = total * 1000 / (uint64_t)elapsed;
  fprintf(stderr,
          "\n===========================\nTotal time (ms) : %llu\nNodes searched  : %llu\n"
          "Nodes/second    : %llu\n",
          (unsigned long long)elapsed, (unsigned long long)total, nps);
  // The one-line form that shared testing frameworks read.
  fprintf(stderr, "%llu nodes %llu nps\n", (unsigned long long)total, nps);
  fflush(stderr);
}

// A mate in N moves is 2N - 1 plies deep; the search's reductions can hide
// it a few plies longer. Positions without such a mate end at this depth.
static int mate_depth_bound(int mate) { return 2 * mate + 4; }

void benchmark(Pos *current, char *args) {
  char *save = nullptr;
  char *tok[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < 5; i++) tok[i] = strtok_r(i ? nullptr : args, " \t\r", &save);
  const char *source = tok[3] ? tok[3] : "default";
  const char *type = tok[4] ? tok[4] : "depth";
  const bool perft = !strcmp(type, "perft");

  // Every limit must end: no zero "no limit", no perft deeper than its stack.
  long long tt_size = TT_DEFAULT_MB, threads = 1, limit = 13;
  if ((tok[0] && !read_number("bench hash", tok[0], TT_MIN_MB, TT_MAX_MB, &tt_size)) ||
      (tok[1] && !read_number("bench threads", tok[1], 1, MAX_THREADS, &threads)) ||
      (tok[2] && !read_number("bench limit", tok[2], 1,
                              perft ? (long long)PERFT_MAX_DEPTH : LLONG_MAX, &limit)))
    return;
  request_hash((uint64_t)tt_size);
  request_threads((uint64_t)threads);
  // Applying the settings ends a running search first; only then may the
  // limits it reads change.
  process_delayed_settings();
  SearchJob job = search_job_defaults();
  options_to_settings(&job);
  search_clear();
  LimitsType &limits = job.limits;

  int ilimit = saturate_i32(limit);
  if (!strcmp(type, "time"))
    limits.movetime = ilimit;
  else if (!strcmp(type, "nodes"))
    limits.nodes = limit;
  else if (!strcmp(type, "mate")) {
    limits.mate = ilimit;
    clamp_limits(&limits);
    limits.depth = std::min(mate_depth_bound(limits.mate), PLY_LIMIT - 1);
  } else
    limits.depth = ilimit;
  clamp_limits(&limits);

  char **fens = nullptr;
  int count;
  bool owned = false;
  char current_fen[128];
  if (!strcmp(source, "default")) {
    fens = (char **)Defaults;
    count = BENCH_POSITION_COUNT;
  } else if (!strcmp(source, "current")) {
    pos_fen(current, current_fen);
    static char *one[1];
    one[0] = current_fen;
    fens = one;
    count = 1;
  } else {
    count = read_fen_file(source, &fens);
    if (count < 0) {
      char shown[4097];
      fprintf(stderr, "Unable to open file %s\n", printable(shown, sizeof(shown), source));
      restore_option_settings();
      return;
    }
    owned = true;
  }

  Pos pos;
  State *stack = (State *)malloc(BENCH_STACK_SIZE * sizeof(State));
  ExtMove *buffer = (ExtMove *)malloc(BENCH_MOVE_BUFFER * sizeof(ExtMove));
  if (!stack || !buffer) {
    fprintf(stderr, "Out of memory.\n");
    exit(1);
  }

  // A quit sent while the benchmark runs ends it; one sent with the command
  // waits for it.
  input_mark();
  bool quit = false;
  uint64_t total = 0;
  int64_t start = now_ms();
  int done = 0;
  for (; done < count && !(quit = bench_interrupted(0)); done++) {
    const int i = done;
    int chess960 = option_value(OPT_CHESS960);
    fprintf(stderr, "\nPosition: %d/%d\n", i + 1, count);
    const char *why = fen_invalid_reason(fens[i], chess960);
    if (why) {
      char shown[256];
      fprintf(stderr, "Skipping invalid FEN (%s): %s\n", why,
              printable(shown, sizeof(shown), fens[i]));
      continue;
    }
    pos_setup(&pos, stack, BENCH_STACK_SIZE, BENCH_ROOT, buffer, fens[i], chess960);
    if (perft)
      total += perft_root(&pos, ilimit, perft_interrupted, &quit);
    else {
      limits.start_time = now_ms();
      total += search_one(&pos, &job, &quit);
    }
    if (quit) break;
  }
  if (quit) {
    // No total: the counts of an unfinished position are no result.
    fprintf(stderr, "\n%s stopped by %s after %d of %d positions.\n", perft ? "Perft" : "Benchmark",
            out_closed() ? "the closed output" : "quit", done, count);
    fflush(stderr);
  } else {
    print_totals(total, now_ms() - start + 1);
    dbg_print();  // the debugging hook's summary, empty in this build
  }

  if (owned) {
    for (int i = 0; i < count; i++) free(fens[i]);
    free(fens);
  }
  free(stack);
  free(buffer);
  restore_option_settings();
}
