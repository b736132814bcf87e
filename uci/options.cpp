// The option table, its handlers and setoption.
#include "uci/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/io.h"
#include "search/settings.h"
#include "search/skill.h"
#include "tablebases/tbprobe.h"
#include "threads/control.h"
#include "uci/uci.h"

const char *const opt_type_str[6] = {"check", "spin", "button", "string", "", "combo"};
static const char *const EvaluationVars[] = {"Classical", "Network", nullptr};

// "<empty>" closes the log; a file that cannot be opened leaves things as they were.
static void on_logger(Option *o) {
  if (!strcmp(o->val_string, "<empty>") || !o->val_string[0])
    log_close();
  else if (!log_open(o->val_string)) {
    char line[4200];
    snprintf(line, sizeof(line), "info string Unable to open the debug log file %.4096s.",
             o->val_string);
    search_print_line(line);
  }
}
static void on_threads(Option *o) { delayed_settings.num_threads = (uint64_t)o->value; }
static void on_hash_size(Option *o) { delayed_settings.tt_size = (uint64_t)o->value; }
static void on_largepages(Option *o) { delayed_settings.large_pages = o->value; }
static void on_clear_hash(Option *) { request_clear_hash(); }
static void on_tb_path(Option *o) {
  delayed_settings.tb_path = o->val_string;
  request_tb_path();
}
// Its lines go through the output lock: a search may be printing.
static void on_numa(Option *o) {
  if (!strcmp(o->val_string, "off")) {
    delayed_settings.numa_enabled = 0;
    search_print_line("info string NUMA disabled.");
  } else if (!strcmp(o->val_string, "on") || !strcmp(o->val_string, "all")) {
    delayed_settings.numa_enabled = 1;
    search_print_line("info string NUMA enabled.");
  } else
    search_print_line("info string Invalid argument.");
}
// Both wait for the next search, isready or bench, like the rebuilding settings.
static void on_evaluation(Option *o) {
  delayed_settings.eval_network = !strcmp(o->val_string, "Network");
}
static void on_eval_file(Option *o) {
  delayed_settings.eval_file = o->val_string;
  delayed_settings.eval_file_changed = 1;
}

Option options_map[] = {
    {"Debug Log File", OPT_TYPE_STRING, 0, 0, 0, "<empty>", on_logger, 0, nullptr, nullptr},
    {"Contempt", OPT_TYPE_SPIN, 0, -100, 100, nullptr, nullptr, 0, nullptr, nullptr},
    {"Threads", OPT_TYPE_SPIN, 1, 1, 128, nullptr, on_threads, 0, nullptr, nullptr},
    {"Hash", OPT_TYPE_SPIN, 16, 1, 1048576, nullptr, on_hash_size, 0, nullptr, nullptr},
    {"Clear Hash", OPT_TYPE_BUTTON, 0, 0, 0, nullptr, on_clear_hash, 0, nullptr, nullptr},
    {"Ponder", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"MultiPV", OPT_TYPE_SPIN, 1, 1, 500, nullptr, nullptr, 0, nullptr, nullptr},
    {"Repetition Fix", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"Skill Level", OPT_TYPE_SPIN, 20, 0, 20, nullptr, nullptr, 0, nullptr, nullptr},
    {"UCI_LimitStrength", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"UCI_Elo", OPT_TYPE_SPIN, SKILL_ELO_MAX, SKILL_ELO_MIN, SKILL_ELO_MAX, nullptr, nullptr, 0,
     nullptr, nullptr},
    {"Move Overhead", OPT_TYPE_SPIN, 30, 0, 5000, nullptr, nullptr, 0, nullptr, nullptr},
    {"Minimum Thinking Time", OPT_TYPE_SPIN, 20, 0, 5000, nullptr, nullptr, 0, nullptr, nullptr},
    {"Slow Mover", OPT_TYPE_SPIN, 89, 10, 1000, nullptr, nullptr, 0, nullptr, nullptr},
    {"nodestime", OPT_TYPE_SPIN, 0, 0, 10000, nullptr, nullptr, 0, nullptr, nullptr},
    {"UCI_Chess960", OPT_TYPE_CHECK, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"KolvanPath", OPT_TYPE_STRING, 0, 0, 0, "<empty>", on_tb_path, 0, nullptr, nullptr},
    {"KolvanProbeDepth", OPT_TYPE_SPIN, 1, 1, 100, nullptr, nullptr, 0, nullptr, nullptr},
    {"Kolvan50MoveRule", OPT_TYPE_CHECK, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {"KolvanProbeLimit", OPT_TYPE_SPIN, 6, 0, 6, nullptr, nullptr, 0, nullptr, nullptr},
    {"Evaluation", OPT_TYPE_COMBO, 0, 0, 0, "Classical", on_evaluation, 0, nullptr, EvaluationVars},
    {"EvalFile", OPT_TYPE_STRING, 0, 0, 0, "<embedded>", on_eval_file, 0, nullptr, nullptr},
    {"LargePages", OPT_TYPE_CHECK, 1, 0, 0, nullptr, on_largepages, 0, nullptr, nullptr},
    {"NUMA", OPT_TYPE_STRING, 0, 0, 0, "all", on_numa, 0, nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr}};

static char *copy_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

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
    if (o->on_change) o->on_change(o);
  }
}

void options_free(void) {
  for (Option *o = options_map; o->name; o++)
    if (o->type == OPT_TYPE_STRING || o->type == OPT_TYPE_COMBO || o->val_string) {
      free(o->val_string);
      o->val_string = nullptr;
    }
}

void options_to_settings(void) {
  search_settings.multi_pv = option_value(OPT_MULTI_PV);
  search_settings.contempt = option_value(OPT_CONTEMPT);
  search_settings.skill_level = skill_level_asked(
      option_value(OPT_SKILL_LEVEL), option_value(OPT_LIMIT_STRENGTH), option_value(OPT_UCI_ELO));
  search_settings.move_overhead = option_value(OPT_MOVE_OVERHEAD);
  search_settings.min_thinking_time = option_value(OPT_MIN_THINKING_TIME);
  search_settings.slow_mover = option_value(OPT_SLOW_MOVER);
  search_settings.nodes_time = option_value(OPT_NODES_TIME);
  search_settings.ponder = option_value(OPT_PONDER);
  TB_settings.use_rule50 = option_value(OPT_TB_50_MOVE_RULE);
  TB_settings.probe_depth = option_value(OPT_TB_PROBE_DEPTH);
  TB_settings.probe_limit = option_value(OPT_TB_PROBE_LIMIT);
}

void option_set(const char *name, const char *value) {
  Option *o = options_map;
  for (; o->name; o++)
    if (o->type != OPT_TYPE_DISABLED && !strcasecmp(o->name, name)) break;
  if (!o->name) {
    fprintf(stderr, "No such option: %s\n", name);
    return;
  }
  switch (o->type) {
  case OPT_TYPE_SPIN: {
    int v = text_to_int(value);
    if (v < o->min || v > o->max) return;
    o->value = v;
    break;
  }
  case OPT_TYPE_STRING: {
    char *copy = copy_text(value);
    if (!copy) return;
    free(o->val_string);
    o->val_string = copy;
    break;
  }
  case OPT_TYPE_COMBO: {
    // One of the listed values, in any letter case; the listed spelling is kept.
    const char *const *v = o->vars;
    while (*v && strcasecmp(*v, value)) v++;
    if (!*v) return;
    char *copy = copy_text(*v);
    if (!copy) return;
    free(o->val_string);
    o->val_string = copy;
    break;
  }
  case OPT_TYPE_CHECK:
    if (!strcmp(value, "true"))
      o->value = 1;
    else if (!strcmp(value, "false"))
      o->value = 0;
    else
      return;
    break;
  default: break;
  }
  if (o->on_change) o->on_change(o);
}
