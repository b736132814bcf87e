// Start-up, shutdown and the UCI command loop.
#include "uci/uci.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "board/psqt.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/nnue.h"
#include "eval/pawns.h"
#include "moves/movegen.h"
#include "platform/io.h"
#include "search/output.h"
#include "search/tune.h"
#include "tablebases/tbprobe.h"
#include "threads/numa.h"
#include "uci/benchmark.h"
#include "uci/genfens.h"
#include "uci/input.h"
#include "threads/control.h"
#include "search/limits.h"
#include "uci/options.h"
#include "uci/perft.h"
#include "uci/replay.h"

static const char Version[] = "";

// The root lies above the longest history replay_moves keeps below it.
enum { UCI_STACK_SIZE = 215, UCI_ROOT = HISTORY_PLIES, UCI_MOVE_BUFFER = 1000 };
// Longest echo of an unknown command's word and of its arguments.
enum { MAX_ECHO = 80 };

void engine_startup(void) {
  // Tests and tools may call this more than once; the tables are built once.
  static bool done = false;
  if (done) return;
  done = true;
  psqt_init();
  zobrist_init();
  bitboards_init();
  kpk_init();
  search_startup();
  pawns_init();
  endgames_init();
  nnue_init();
}

void engine_options_init(void) { options_init(numa_avail != 0, large_pages_available()); }

void engine_shutdown(void) {
  search_shutdown();
  TB_init("");
  options_free();
  log_close();
}

void print_engine_info(int to_uci) {
  char date[16] = "";
  if (!Version[0]) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *build = __DATE__;  // "Mmm dd yyyy"
    int month = 0;
    for (int i = 0; i < 12; i++)
      if (!strncmp(build, months + 3 * i, 3)) month = i + 1;
    int day = atoi(build + 4), year = atoi(build + 7);
    snprintf(date, sizeof(date), "%02d%02d%02d", day, month, year % 100);
  }
  out_printf("Oskel %s%s%s%s%s%s\n", Version, date, " 64", " POPCNT", " NUMA",
             to_uci ? "\nid author the Oskel developers" : " by the Oskel developers");
  out_flush();
}

size_t getline_buf(char **buf, size_t *capacity, FILE *f) {
  if (*capacity == 0) {
    *buf = (char *)malloc(100);
    if (!*buf) return 0;
    *capacity = 100;
  }
  size_t n = 0;
  int c;
  while ((c = fgetc(f)) != EOF) {
    (*buf)[n++] = (char)c;
    if (n == *capacity) {
      char *grown = (char *)realloc(*buf, n + 100);
      if (!grown) break;  // keep what fits; the rest of the line starts the next one
      *buf = grown;
      *capacity = n + 100;
    }
    if (c == '\n') break;
  }
  (*buf)[n < *capacity ? n : *capacity - 1] = 0;
  return n;
}

Move uci_to_move(const Pos *pos, char *str) {
  if (strlen(str) == 5 && str[4] >= 'A' && str[4] <= 'Z') str[4] = (char)(str[4] - 'A' + 'a');
  ExtMove list[MAX_MOVES];
  ExtMove *end = generate_legal(pos, list);
  char buf[16];
  for (ExtMove *m = list; m < end; m++)
    if (!strcmp(str, uci_move(buf, m->move, pos->chess960))) return m->move;
  return 0;
}

int text_to_int(const char *s) { return saturate_i32(strtoll(s, nullptr, 10)); }

// A carriage return counts as a blank: Windows clients end their lines with CRLF.
static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
static const char Blanks[] = " \t\r";

static const char *square_name(Square s, char *buf) {
  buf[0] = (char)('a' + file_of(s));
  buf[1] = (char)('1' + rank_of(s));
  buf[2] = 0;
  return buf;
}

// "d": board, FEN, key, checkers and, where tables cover it, tablebase values.
// Under the output lock, as a search may be printing.
static void display(Pos *pos) {
  char fen[128];
  pos_fen(pos, fen);
  mutex_lock(&io_mutex);
  out_printf("\n +---+---+---+---+---+---+---+---+\n");
  for (int r = RANK_8; r >= RANK_1; r--) {
    for (int f = FILE_A; f <= FILE_H; f++)
      out_printf(" | %c", PieceToChar[pos->board[make_square(f, r)]]);
    out_printf(" |\n +---+---+---+---+---+---+---+---+\n");
  }
  out_printf("\nFen: %s\nKey: %16llX\nCheckers: ", fen, (unsigned long long)pos_key(pos));
  char sq[3];
  for (Bitboard b = checkers(pos); b;) out_printf("%s ", square_name(pop_lsb(&b), sq));
  if (popcount(pieces(pos)) <= TB_MaxCardinality && !castling_rights(pos)) {
    int s1, s2;
    int wdl = TB_probe_wdl(pos, &s1);
    int dtz = TB_probe_dtz(pos, &s2);
    out_printf("\nTablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)", wdl, s1, dtz, s2);
  }
  out_printf("\n");
  out_flush();
  mutex_unlock(&io_mutex);
}

// Under the output lock, as a search may be printing.
static void uci_reply(void) {
  mutex_lock(&io_mutex);
  out_printf("id name ");
  print_engine_info(1);
  out_printf("\n");
  for (Option *o = options_map; o->name; o++) {
    if (o->type == OPT_TYPE_DISABLED) continue;
    out_printf("option name %s type %s", o->name, opt_type_str[o->type]);
    if (o->type == OPT_TYPE_SPIN)
      out_printf(" default %d min %d max %d", o->def, o->min, o->max);
    else if (o->type == OPT_TYPE_STRING)
      out_printf(" default %s", o->def_string);
    else if (o->type == OPT_TYPE_CHECK)
      out_printf(" default %s", o->value ? "true" : "false");
    else if (o->type == OPT_TYPE_COMBO) {
      out_printf(" default %s", o->def_string);
      for (const char *const *v = o->vars; *v; v++) out_printf(" var %s", *v);
    }
    out_printf("\n");
  }
  out_flush();
  out_printf("uciok\n");
  out_flush();
  mutex_unlock(&io_mutex);
}

// "tune": the tunable values in OpenBench's SPSA input format, one line each
// (name, int, value, min, max, step, rate); under the output lock.
static void tune_listing(void) {
  mutex_lock(&io_mutex);
  for (int i = 0; i < TUNE_COUNT; i++) {
    const TuneRow &r = TuneRows[i];
    out_printf("%s, int, %d, %d, %d, %d, %g\n", r.name, tune_value(i), r.min, r.max, r.step,
               TUNE_RATE);
  }
  out_flush();
  mutex_unlock(&io_mutex);
}

static void setoption(char *args) {
  char *name = strstr(args, "name");
  if (!name) {
    fprintf(stderr, "No such option: %s\n", "");
    return;
  }
  name += 4;
  while (is_blank(*name)) name++;
  const char *value = "<empty>";
  char *v = strstr(name, "value");
  if (v) {
    char *end = v;
    while (end > name && is_blank(end[-1])) end--;
    *end = 0;
    v += 5;
    while (is_blank(*v)) v++;
    if (*v) value = v;
  }
  option_set(name, value);
}

bool text_to_whole(const char *s, long long *out) {
  const char *p = s;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    const int digit = *p - '0';
    v = v > (LLONG_MAX - digit) / 10 ? LLONG_MAX : v * 10 + digit;
  }
  if (*p) return false;
  *out = negative ? -v : v;
  return true;
}

bool read_number(const char *what, const char *text, long long min, long long max, long long *out) {
  if (text && text_to_whole(text, out) && *out >= min && *out <= max) return true;
  char wanted[96] = "a whole number";
  if (max < LLONG_MAX)
    snprintf(wanted, sizeof(wanted), "a whole number from %lld to %lld", min, max);
  else if (min > LLONG_MIN)
    snprintf(wanted, sizeof(wanted), "a whole number of at least %lld", min);
  out_printf_locked("info string Invalid value for %s: %.80s (%s)\n", what,
                    text && *text ? text : "<empty>", wanted);
  return false;
}

// Mate distances beyond any searchable line all mean "any mate"; the cap keeps
// the doubled distance inside the int range.
enum { MAX_GO_MATE = 10000 };

// Values outside their sensible range: negative increments, moves to go and
// mate distances count as absent; a negative depth searches one ply.
void clamp_limits(LimitsType *l) {
  for (int c = WHITE; c <= BLACK; c++)
    if (l->inc[c] < 0) l->inc[c] = 0;
  if (l->movestogo < 0) l->movestogo = 0;
  if (l->movetime < 0) l->movetime = 1;
  if (l->depth < 0) l->depth = 1;
  l->mate = l->mate < 0 ? 0 : l->mate > MAX_GO_MATE ? MAX_GO_MATE : l->mate;
  if (l->nodes < 0) l->nodes = 0;
}

// The keywords of "go" that take a number, and the least each takes. A
// clock may be 0 or negative: a GUI whose flag has fallen still means
// "almost no time", 1 ms, not the 0 of a clock not given.
static const struct {
  const char *word;
  long long min;
} GoNumbers[] = {{"wtime", LLONG_MIN}, {"btime", LLONG_MIN}, {"winc", 0},
                 {"binc", 0},          {"movestogo", 1},     {"depth", 1},
                 {"nodes", 1},         {"movetime", 1},      {"mate", 1}};

// Stores the value v of the keyword word.
static void set_go_number(LimitsType *l, const char *word, long long v) {
  const int32_t n = saturate_i32(v);
  if (!strcmp(word, "wtime"))
    l->time[WHITE] = std::max(1, n);
  else if (!strcmp(word, "btime"))
    l->time[BLACK] = std::max(1, n);
  else if (!strcmp(word, "winc"))
    l->inc[WHITE] = n;
  else if (!strcmp(word, "binc"))
    l->inc[BLACK] = n;
  else if (!strcmp(word, "movestogo"))
    l->movestogo = n;
  else if (!strcmp(word, "depth"))
    l->depth = n;
  else if (!strcmp(word, "nodes"))
    l->nodes = v;  // all 64 bits
  else if (!strcmp(word, "movetime"))
    l->movetime = n;
  else if (!strcmp(word, "mate"))
    l->mate = n;
}

void parse_go(const Pos *pos, char *args, LimitsType *l) {
  const int64_t start = l->start_time;
  memset((void *)l, 0, sizeof(*l));
  l->start_time = start;
  char *save = nullptr;
  char *tok = strtok_r(args, Blanks, &save);
  while (tok) {
    char *next = nullptr;  // a word read as a value that is none: the next keyword
    size_t g = 0;
    while (g < std::size(GoNumbers) && strcmp(tok, GoNumbers[g].word)) g++;
    if (!strcmp(tok, "searchmoves")) {
      while ((tok = strtok_r(nullptr, Blanks, &save)))
        if (l->searchmoves_count < 256)
          l->searchmoves[l->searchmoves_count++] = uci_to_move(pos, tok);
      break;
    } else if (g < std::size(GoNumbers)) {
      // A value that is no number, or out of range, is refused and the
      // search runs without it: a GUI that sent go waits for a bestmove. A
      // word that is no number is read as the next keyword.
      char *value = strtok_r(nullptr, Blanks, &save);
      char what[32];
      snprintf(what, sizeof(what), "go %s", tok);
      long long v;
      if (read_number(what, value, GoNumbers[g].min, LLONG_MAX, &v))
        set_go_number(l, tok, v);
      else if (value && !text_to_whole(value, &v))
        next = value;
    } else if (!strcmp(tok, "infinite"))
      l->infinite = 1;
    else if (!strcmp(tok, "ponder"))
      l->ponder = 1;
    tok = next ? next : strtok_r(nullptr, Blanks, &save);
  }
  clamp_limits(l);
}

static void go(Pos *pos, SearchJob *job, char *args) {
  // The clock starts once the settings are in force: preparing a table or
  // threads that the client asked for is no part of this move's time.
  process_delayed_settings();
  *job = search_job_defaults();
  options_to_settings(job);
  job->limits.start_time = now_ms();
  parse_go(pos, args, &job->limits);
  search_go(pos, job);
}

static void position(Pos *pos, State *stack, ExtMove *buffer, char *args) {
  char *moves = strstr(args, "moves");
  if (moves) {
    if (moves > args) moves[-1] = 0;
    moves += 5;
  }
  char fen[128];
  if (!strncmp(args, "fen", 3)) {
    const char *text = strlen(args) > 4 ? args + 4 : "";
    if (strlen(text) > 127) {
      out_printf_locked("info string Invalid FEN: text too long\n");
      return;
    }
    strcpy(fen, text);
  } else if (!strncmp(args, "startpos", 8))
    strcpy(fen, StartFEN);
  else
    return;

  int chess960 = option_value(OPT_CHESS960);
  const char *why = fen_invalid_reason(fen, chess960);
  if (why) {
    out_printf_locked("info string Invalid FEN: %s\n", why);
    return;
  }
  pos->state = stack + UCI_ROOT;
  pos_set(pos, fen, chess960);
  replay_moves(pos, moves, stack + UCI_ROOT, buffer);
}

// "perft N": the benchmark's perft of the current position. The depth is
// one whole number (a command line leaves a blank after it).
static void perft(Pos *pos, char *args) {
  size_t len = strlen(args);
  while (len && is_blank(args[len - 1])) args[--len] = 0;
  long long depth;
  if (!read_number("perft depth", args, 1, PERFT_MAX_DEPTH, &depth)) return;
  char text[96];
  snprintf(text, sizeof(text), "%d %d %lld current perft", option_value(OPT_HASH),
           option_value(OPT_THREADS), depth);
  benchmark(pos, text);
}

void uci_loop(int argc, char **argv) { uci_loop_from(stdin, argc, argv); }

void uci_loop_from(FILE *in, int argc, char **argv) {
  size_t capacity = 1;
  for (int i = 1; i < argc; i++) capacity += strlen(argv[i]) + 1;
  if (capacity < 1024) capacity = 1024;
  char *cmd = (char *)malloc(capacity);
  if (!cmd) return;
  cmd[0] = 0;
  int next_arg = 1;

  // The game's position, its states and the room for its move lists.
  Pos pos;
  State *stack = (State *)malloc(UCI_STACK_SIZE * sizeof(State));
  ExtMove *buffer = (ExtMove *)calloc(UCI_MOVE_BUFFER, sizeof(ExtMove));
  if (!stack || !buffer) {
    fprintf(stderr, "Out of memory.\n");
    exit(1);
  }
  pos_setup(&pos, stack, UCI_STACK_SIZE, UCI_ROOT, buffer, StartFEN, 0);
  // What the last "go" asked.
  SearchJob job = search_job_defaults();

  bool quit = false;
  do {
    if (argc > 1)
      args_next_command(argc, argv, &next_arg, cmd);
    else if (!(in == stdin ? input_getline(&cmd, &capacity) : getline_buf(&cmd, &capacity, in)))
      strcpy(cmd, "quit");
    size_t len = strlen(cmd);
    if (len && cmd[len - 1] == '\n') cmd[--len] = 0;
    if (len && cmd[len - 1] == '\r') cmd[--len] = 0;
    log_input(cmd);
    char *word = cmd;
    while (is_blank(*word)) word++;
    if (!*word) continue;  // an empty or blank line says nothing
    char *args = word;
    while (*args && !is_blank(*args)) args++;
    if (*args) *args++ = 0;
    while (is_blank(*args)) args++;

    if (!strcmp(word, "quit") || !strcmp(word, "stop")) {
      search_stop();
      quit = !strcmp(word, "quit");
    } else if (!strcmp(word, "ponderhit"))
      search_ponderhit();
    else if (!strcmp(word, "uci"))
      uci_reply();
    else if (!strcmp(word, "ucinewgame"))
      search_new_game();
    else if (!strcmp(word, "isready")) {
      search_wait_if_stopped();
      // Settings wait until no search runs; readyok waits only for a stopped one.
      if (!search_is_running()) process_delayed_settings();
      out_printf_locked("readyok\n");
    } else if (!strcmp(word, "go"))
      go(&pos, &job, args);
    else if (!strcmp(word, "position"))
      position(&pos, stack, buffer, args);
    else if (!strcmp(word, "setoption"))
      setoption(args);
    else if (!strcmp(word, "bench"))
      benchmark(&pos, args);
    else if (!strcmp(word, "genfens"))
      genfens(args);
    else if (!strcmp(word, "d"))
      display(&pos);
    else if (!strcmp(word, "eval"))
      eval_print(&pos);
    else if (!strcmp(word, "tune"))
      tune_listing();
    else if (!strcmp(word, "perft"))
      perft(&pos, args);
    else {
      char shown_word[MAX_ECHO + 1], shown_args[MAX_ECHO + 1];
      out_printf_locked("Unknown command: %s %s\n", printable(shown_word, sizeof(shown_word), word),
                        printable(shown_args, sizeof(shown_args), args));
    }
    // A client that no longer reads the output has ended the session.
  } while ((argc == 1 || next_arg < argc) && !quit && !out_closed());

  // A command-line search without an end of its own can never be stopped by
  // later input, so it ends at once; so does a search whose output is gone.
  // Any other search is waited for.
  if ((argc > 1 && (job.limits.infinite || job.limits.ponder)) || out_closed()) search_stop();
  search_wait();
  free(cmd);
  free(stack);
  free(buffer);
}
