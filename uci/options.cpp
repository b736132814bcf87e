// The option table, its handlers and setoption.
#include "uci/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/io.h"
#include "search/settings.h"
#include "search/pool.h"
#include "search/skill.h"
#include "search/tt.h"
#include "search/tune.h"
#include "tablebases/tbprobe.h"
#include "threads/control.h"
#include "uci/uci.h"

// Keeps the engine's options in one table and turns option text into stored values and requests to
// other modules. options_init fills in the current values and runs each enabled row's handler;
// after that option_set checks a new value, stores it in its row and runs the same handler. Rows
// without a handler have no immediate effect: their values wait in the table until code reads them
// by index, as options_to_settings does for a search job. String values are heap copies owned by
// the table until options_free releases them.
const char *const opt_type_str[6] = {"check", "spin", "button", "string", "", "combo"};
// The closing nullptr is what ends the walk over the choices in option_set and in the "uci" reply.
static const char *const EvaluationVars[] = {"Classical", "Network", nullptr};

// "<empty>" closes the log; a file that is refused leaves things as they were.
static void on_logger(Option *o) {
  // option_set stores a blank value as "<empty>", which is also the row's default, so start-up
  // takes this branch too.
  if (!strcmp(o->val_string, "<empty>") || !o->val_string[0]) {
    log_close();
    return;
  }
  char name[4097];
  switch (log_open(o->val_string)) {
  case FILE_OPENED: break;
  case FILE_OPEN_FAILED:
    out_printf_locked("info string Unable to open the debug log file %s.\n",
                      printable(name, sizeof(name), o->val_string));
    break;
  case FILE_NOT_REGULAR:
    out_printf_locked(
        "info string Not opening the debug log file %s: only a regular file "
        "or the null device can be the log.\n",
        printable(name, sizeof(name), o->val_string));
    break;
  case FILE_IS_INPUT:
    out_printf_locked(
        "info string Not opening the debug log file %s: it is the engine's "
        "input.\n",
        printable(name, sizeof(name), o->val_string));
    break;
  }
}
// The cast cannot wrap: the default is 1 and option_set refuses anything outside 1 to MAX_THREADS.
static void on_threads(Option *o) { request_threads((uint64_t)o->value); }
// Start-up's defaults wait for the first isready or go; a Hash set later is
// prepared at once (ChessX sends it just before go, with no isready).
static bool options_ready;
static void on_hash_size(Option *o) {
  request_hash((uint64_t)o->value);
  // False while options_init runs the handlers, so the default size is only requested there.
  if (options_ready) apply_hash_now();
}
static void on_largepages(Option *o) { request_large_pages(o->value); }
static void on_clear_hash(Option *) { request_clear_hash(); }
static void on_tb_path(Option *o) { request_tb_path(o->val_string); }
// Its lines go through the output lock: a search may be printing.
static void on_numa(Option *o) {
  if (!strcmp(o->val_string, "off")) {
    request_numa(0);
    out_printf_locked("info string NUMA disabled.\n");
  } else if (!strcmp(o->val_string, "on") || !strcmp(o->val_string, "all")) {
    // "all" is the default, so start-up prints this line whenever the row is enabled.
    request_numa(1);
    out_printf_locked("info string NUMA enabled.\n");
  } else
    out_printf_locked("info string Invalid argument.\n");
}
// Both wait for the next search, isready or bench, like the rebuilding settings.
static void on_evaluation(Option *o) { request_eval_network(!strcmp(o->val_string, "Network")); }
static void on_eval_file(Option *o) { request_eval_file(o->val_string); }

// Defaults the search and the probes start with; the table shows the same.
static constexpr SearchSettings SearchDefault{};
static constexpr TbSettings TbDefault{};
// The Skill Level row takes its default from SKILL_MAX_LEVEL and not from SearchDefault, so this
// keeps the two equal.
static_assert(SearchDefault.skill_level == SKILL_MAX_LEVEL, "full strength unless asked");

#ifdef OSKEL_TUNE
// Tune build: every tunable value is a spin option after the others, asked
// for the next search.
static void on_tune(Option *o) { tune_request((int)(o - options_map) - OPT_COUNT, o->value); }
// Each expansion ends in a comma, so the rows chain and the end mark can follow them directly.
// They must come right after the fixed rows: on_tune subtracts OPT_COUNT from the row index, which
// makes the first tunable number 0.
#define TUNE_OPTION(name, field, value, lo, hi, step) \
  {#name, OPT_TYPE_SPIN, value, lo, hi, nullptr, on_tune, 0, nullptr, nullptr},
enum { TUNE_OPTIONS = TUNE_COUNT };
#else
enum { TUNE_OPTIONS = 0 };
#endif

// Row order must match the OPT_ indices in options.h, because option_value and options_init
// address rows by index. Check and button rows leave min and max at 0, unused. KolvanProbeLimit
// has its default as its maximum, so it can only be lowered.
Option options_map[] = {
    {"Debug Log File", OPT_TYPE_STRING, 0, 0, 0, "<empty>", on_logger, 0, nullptr, nullptr},
    {"Contempt", OPT_TYPE_SPIN, SearchDefault.contempt, -100, 100, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"Threads", OPT_TYPE_SPIN, 1, 1, MAX_THREADS, nullptr, on_threads, 0, nullptr, nullptr},
    {"Hash", OPT_TYPE_SPIN, TT_DEFAULT_MB, TT_MIN_MB, TT_MAX_MB, nullptr, on_hash_size, 0, nullptr,
     nullptr},
    {"Clear Hash", OPT_TYPE_BUTTON, 0, 0, 0, nullptr, on_clear_hash, 0, nullptr, nullptr},
    {"Ponder", OPT_TYPE_CHECK, SearchDefault.ponder, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"MultiPV", OPT_TYPE_SPIN, SearchDefault.multi_pv, 1, 500, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"Repetition Fix", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"Skill Level", OPT_TYPE_SPIN, (int)SKILL_MAX_LEVEL, 0, (int)SKILL_MAX_LEVEL, nullptr, nullptr,
     0, nullptr, nullptr},
    {"UCI_LimitStrength", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"UCI_Elo", OPT_TYPE_SPIN, SKILL_ELO_MAX, SKILL_ELO_MIN, SKILL_ELO_MAX, nullptr, nullptr, 0,
     nullptr, nullptr},
    {"Move Overhead", OPT_TYPE_SPIN, SearchDefault.move_overhead, 0, 5000, nullptr, nullptr, 0,
     nullptr, nullptr},
    {"Minimum Thinking Time", OPT_TYPE_SPIN, SearchDefault.min_thinking_time, 0, 5000, nullptr,
     nullptr, 0, nullptr, nullptr},
    {"Slow Mover", OPT_TYPE_SPIN, SearchDefault.slow_mover, 10, 1000, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"nodestime", OPT_TYPE_SPIN, SearchDefault.nodes_time, 0, 10000, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"UCI_Chess960", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"UCI_ShowWDL", OPT_TYPE_CHECK, SearchDefault.show_wdl, 0, 0, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"KolvanPath", OPT_TYPE_STRING, 0, 0, 0, "<empty>", on_tb_path, 0, nullptr, nullptr},
    {"KolvanProbeDepth", OPT_TYPE_SPIN, TbDefault.probe_depth, 1, 100, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"Kolvan50MoveRule", OPT_TYPE_CHECK, TbDefault.use_rule50, 0, 0, nullptr, nullptr, 0, nullptr,
     nullptr},
    {"KolvanProbeLimit", OPT_TYPE_SPIN, TbDefault.probe_limit, 0, TbDefault.probe_limit, nullptr,
     nullptr, 0, nullptr, nullptr},
    {"Evaluation", OPT_TYPE_COMBO, 0, 0, 0, "Classical", on_evaluation, 0, nullptr, EvaluationVars},
    {"EvalFile", OPT_TYPE_STRING, 0, 0, 0, "<embedded>", on_eval_file, 0, nullptr, nullptr},
    {"LargePages", OPT_TYPE_CHECK, 1, 0, 0, nullptr, on_largepages, 0, nullptr, nullptr},
    {"NUMA", OPT_TYPE_STRING, 0, 0, 0, "all", on_numa, 0, nullptr, nullptr},
#ifdef OSKEL_TUNE
    NETWORK_TUNABLES(TUNE_OPTION) TIME_TUNABLES(TUNE_OPTION)
#endif
        {nullptr, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr}};
// Without the tune build this is 25 + 0 + 1 = 26 rows. It checks the count only: two swapped rows
// would still compile and make option_value read the wrong option.
static_assert(sizeof(options_map) / sizeof(options_map[0]) == (size_t)OPT_COUNT + TUNE_OPTIONS + 1,
              "one row per index of options.h, the tunables, then the end mark");

// The caller owns the copy and frees it; null means that memory ran out.
static char *copy_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

// Rows are disabled before the loop because the loop skips them: they get no default and no
// handler call, and their value stays 0. option_set and the "uci" reply pass over them as well.
void options_init(bool numa_usable, bool large_pages_usable) {
  if (!numa_usable) options_map[OPT_NUMA].type = OPT_TYPE_DISABLED;
  if (!large_pages_usable) options_map[OPT_LARGE_PAGES].type = OPT_TYPE_DISABLED;
  options_map[OPT_REPETITION_FIX].type = OPT_TYPE_DISABLED;
  for (Option *o = options_map; o->name; o++) {
    if (o->type == OPT_TYPE_DISABLED) continue;
    if (o->type == OPT_TYPE_CHECK || o->type == OPT_TYPE_SPIN)
      o->value = o->def;
    else if (o->type == OPT_TYPE_STRING || o->type == OPT_TYPE_COMBO)
      o->val_string = copy_text(o->def_string);
    // Buttons have no value to fill in but do reach this call, so start-up also requests a hash
    // clear.
    if (o->on_change) o->on_change(o);
  }
  // Set only after the loop, so that no default counts as a later change.
  options_ready = true;
}

void options_free(void) {
  for (Option *o = options_map; o->name; o++)
    if (o->type == OPT_TYPE_STRING || o->type == OPT_TYPE_COMBO || o->val_string) {
      // The test on val_string also catches a string row that was disabled after it got a value.
      // Clearing the pointer makes a second call harmless.
      free(o->val_string);
      o->val_string = nullptr;
    }
}

// Writes only the fields listed here, so the caller starts from search_job_defaults. Threads, Hash
// and the other rows with handlers travel through their requests instead.
void options_to_settings(SearchJob *job) {
  SearchSettings &search_settings = job->settings;
  TbSettings &tb_settings = job->tb_settings;
  search_settings.multi_pv = option_value(OPT_MULTI_PV);
  search_settings.contempt = option_value(OPT_CONTEMPT);
  // Three options fold into the one level that the search reads.
  search_settings.skill_level = skill_level_asked(
      option_value(OPT_SKILL_LEVEL), option_value(OPT_LIMIT_STRENGTH), option_value(OPT_UCI_ELO));
  search_settings.move_overhead = option_value(OPT_MOVE_OVERHEAD);
  search_settings.min_thinking_time = option_value(OPT_MIN_THINKING_TIME);
  search_settings.slow_mover = option_value(OPT_SLOW_MOVER);
  search_settings.nodes_time = option_value(OPT_NODES_TIME);
  search_settings.ponder = option_value(OPT_PONDER);
  search_settings.show_wdl = option_value(OPT_SHOW_WDL);
  tb_settings.use_rule50 = option_value(OPT_TB_50_MOVE_RULE);
  tb_settings.probe_depth = option_value(OPT_TB_PROBE_DEPTH);
  tb_settings.probe_limit = option_value(OPT_TB_PROBE_LIMIT);
}

// The value stays as it was; the client learns why.
static void refuse(const Option *o, const char *value, const char *wanted) {
  char shown[81];
  out_printf_locked("info string Invalid value for %s: %s (%s)\n", o->name,
                    printable(shown, sizeof(shown), value), wanted);
}

// Works on a trimmed copy of the value, which is freed at the end unless a string row takes it
// over. A disabled row is never matched, so its name is reported as unknown.
void option_set(const char *name, const char *value) {
  Option *o = options_map;
  for (; o->name; o++)
    if (o->type != OPT_TYPE_DISABLED && !strcasecmp(o->name, name)) break;
  if (!o->name) {
    char shown[4097];
    fprintf(stderr, "No such option: %s\n", printable(shown, sizeof(shown), name));
    return;
  }
  // Blanks around a value are padding, not part of it ("/data/tb " names
  // no directory); nothing but blanks is no value.
  while (*value == ' ' || *value == '\t' || *value == '\r') value++;
  size_t len = strlen(value);
  while (len && (value[len - 1] == ' ' || value[len - 1] == '\t' || value[len - 1] == '\r')) len--;
  // For "16 \r" the length drops from 4 to 2 and 3 bytes are taken. A blank value needs room for
  // "<empty>" and its terminator.
  char *text = (char *)malloc(len ? len + 1 : sizeof("<empty>"));
  if (!text) return;
  if (len) {
    memcpy(text, value, len);
    text[len] = 0;
  } else
    strcpy(text, "<empty>");

  bool changed = true;
  switch (o->type) {
  case OPT_TYPE_SPIN: {
    long long v = 0;
    // The range is tested on the long long, before the cast to int could cut it. text_to_whole
    // caps huge numbers instead of wrapping, so they fail here too. For MultiPV (1 to 500), "+5"
    // gives 5, while "501" and "12x" are refused.
    if (!text_to_whole(text, &v) || v < o->min || v > o->max) {
      char wanted[80];
      snprintf(wanted, sizeof(wanted), "a whole number from %d to %d", o->min, o->max);
      refuse(o, text, wanted);
      changed = false;
    } else
      o->value = (int)v;
    break;
  }
  case OPT_TYPE_STRING:
    free(o->val_string);
    o->val_string = text;
    // The row owns the text now; the null pointer turns the free below into a no-op.
    text = nullptr;
    break;
  case OPT_TYPE_COMBO: {
    // One of the listed values, in any letter case; the listed spelling is kept.
    const char *const *v = o->vars;
    while (*v && strcasecmp(*v, text)) v++;
    if (!*v) {
      refuse(o, text, "one of the listed values");
      changed = false;
      break;
    }
    // Copied before the old string is freed, so that a failed allocation leaves the option as it
    // was.
    char *copy = copy_text(*v);
    if (!copy) {
      changed = false;
      break;
    }
    free(o->val_string);
    o->val_string = copy;
    break;
  }
  case OPT_TYPE_CHECK:
    // Exact lower case is required: "True" is refused, unlike a combo value.
    if (!strcmp(text, "true"))
      o->value = 1;
    else if (!strcmp(text, "false"))
      o->value = 0;
    else {
      refuse(o, text, "true or false");
      changed = false;
    }
    break;
  // A button lands here with changed still true, so its handler runs whatever text came with it.
  default: break;
  }
  free(text);
  // Runs after the store because handlers read the new value from the row. Setting the same value
  // again also counts as a change and repeats the request.
  if (changed && o->on_change) o->on_change(o);
}
