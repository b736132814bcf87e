// Search output: UCI scores and the principal-variation info lines.
#include "search/output.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "moves/movegen.h"
#include "platform/io.h"
#include "search/search.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

// Largest value still shown in centipawns; beyond it lie mates and tablebase wins.
static const Value MaxCpValue = TB_WIN_VALUE - 1;

char *uci_value(char *buf, Value v) {
  if (v >= -MaxCpValue && v <= MaxCpValue)
    snprintf(buf, UCI_VALUE_BUF, "cp %d", v * 100 / PAWN_VALUE_EG);
  else if (v > 0)
    // Nothing beats mating with the next move, nor is worse than being mated now:
    // values beyond those (the search's sentinels) print as the extremes.
    snprintf(buf, UCI_VALUE_BUF, "mate %d", (INFINITE_VALUE - std::min(v, MATE_VALUE - 1)) / 2);
  else
    snprintf(buf, UCI_VALUE_BUF, "mate %d", (-MATE_VALUE - std::max(v, -MATE_VALUE)) / 2);
  return buf;
}

// The least rank of a win the fifty-move rule does not spoil.
static int tb_win_rank(bool use_rule50) { return use_rule50 ? 900 : 1; }

Value tb_display_value(int tb_rank, bool use_rule50) {
  const int bound = tb_win_rank(use_rule50);
  if (tb_rank >= bound) return MaxCpValue;
  if (tb_rank > 0) return std::max(3, tb_rank - 800) * PAWN_VALUE_EG / 200;
  if (tb_rank == 0) return 0;
  if (tb_rank > -bound) return std::min(-3, tb_rank + 800) * PAWN_VALUE_EG / 200;
  return -MaxCpValue;
}

// Win/draw/loss from a score, fitted to Oskel's own games by
// tools/wdl_fit.py: win = 1 / (1 + exp(-(v - a) / b)) and loss the same for
// -v, where a and b are cubics in t = m / 58 (highest power first) and m is
// the material (pawns 1, knights and bishops 3, rooks 5, queens 9, both
// sides, clamped to 17..78). One model for each evaluation.
struct WdlModel {
  double a[4], b[4];
};
static const WdlModel WdlClassical = {{-853.465, 2532.912, -2393.233, 928.923},
                                      {81.565, 28.451, -72.736, 179.434}};
static const WdlModel WdlNetwork = {{-439.498, 1284.023, -1348.457, 753.465},
                                    {48.037, -201.532, 333.973, 59.857}};

static double cubic(const double c[4], double t) {
  return ((c[0] * t + c[1]) * t + c[2]) * t + c[3];
}

void wdl_of(Value v, int material, bool network, int wdl[3]) {
  if (v > MaxCpValue || v < -MaxCpValue) {  // mates and tablebase wins are certain
    wdl[0] = v > 0 ? 1000 : 0;
    wdl[1] = 0;
    wdl[2] = v > 0 ? 0 : 1000;
    return;
  }
  // The network's model was fitted to its scores before their scaling by
  // the material, so it reads them as they were.
  if (network) v = network_unscaled(v, material);
  const WdlModel *m = network ? &WdlNetwork : &WdlClassical;
  const double t = std::clamp(material, 17, 78) / 58.0;
  const double a = std::max(1.0, cubic(m->a, t)), b = std::max(1.0, cubic(m->b, t));
  const int win = (int)std::lround(1000.0 / (1.0 + std::exp(-(v - a) / b)));
  const int loss = (int)std::lround(1000.0 / (1.0 + std::exp(-(-v - a) / b)));
  wdl[0] = win;
  wdl[2] = std::min(loss, 1000 - win);
  wdl[1] = 1000 - wdl[0] - wdl[2];
}

// A tablebase-ranked root's outcome is known: won, drawn (also a win or loss
// that the fifty-move rule spoils) or lost.
static void tb_wdl(int tb_rank, bool use_rule50, int wdl[3]) {
  const int bound = tb_win_rank(use_rule50);
  wdl[0] = tb_rank >= bound ? 1000 : 0;
  wdl[2] = tb_rank <= -bound ? 1000 : 0;
  wdl[1] = 1000 - wdl[0] - wdl[2];
}

// What every info line of one report shares.
struct ReportCounts {
  int64_t ms;
  uint64_t nodes, tb_hits;
};

static ReportCounts report_counts(const SearchJob *job) {
  // Never 0 (nps), and a clock stepping back must not make it so either.
  return {std::max<int64_t>(elapsed(job) + 1, 1), threads_nodes_searched(), threads_tb_hits()};
}

// One info line: root move rm as line `line` at depth d with value v (the
// tablebase rank's value when tb), and a bound suffix ("" for none).
static void print_line(const SearchThread *th, const RootMove *rm, int line, Depth d, Value v,
                       bool tb, const char *bound, const ReportCounts *c) {
  char buf[UCI_VALUE_BUF];
  out_printf("info depth %d seldepth %d multipv %d score %s", d, th->max_ply, line,
             uci_value(buf, v));
  out_printf("%s", bound);
  if (th->job->settings.show_wdl) {
    int wdl[3];
    if (tb)
      tb_wdl(rm->tb_rank, th->job->tb.use_rule50, wdl);
    else
      wdl_of(v, material_count(&th->pos), eval_use_network, wdl);
    out_printf(" wdl %d %d %d", wdl[0], wdl[1], wdl[2]);
  }
  out_printf(" nodes %" PRIu64 " nps %" PRIu64, c->nodes, c->nodes * 1000 / (uint64_t)c->ms);
  if (c->ms > 1000) out_printf(" hashfull %d", tt_hashfull());
  out_printf(" tbhits %" PRIu64 " time %" PRId64 " pv", c->tb_hits, c->ms);
  const int pv_size = std::clamp(rm->pv_size, 0, (int)PLY_LIMIT);
  for (int j = 0; j < pv_size; j++) out_printf(" %s", uci_move(buf, rm->pv[j], th->pos.chess960));
  out_printf("\n");
}

// A search value as shown: ranked by the tablebases, a value that is not a
// mate shows the rank's value instead.
static bool tb_shown(const TbSearch *tb, const RootMove *rm, Value *v) {
  if (!tb->root_in_tb || *v < -MaxCpValue || *v > MaxCpValue) return false;
  *v = tb_display_value(rm->tb_rank, tb->use_rule50);
  return true;
}

void uci_print_pv(const SearchThread *th, Depth d, Value alpha, Value beta) {
  const RootMoves *rms = th->root_moves;
  const int multi_pv = std::min(th->job->settings.multi_pv, rms->size);
  const ReportCounts counts = report_counts(th->job);

  for (int i = 0; i < multi_pv; i++) {
    const RootMove *rm = &rms->move[i];
    // Lines up to pv_idx show this depth's score, the others the last depth's.
    // A line without a score from that depth (failed low or cut by a stop)
    // shows the other one; a line with neither is not shown.
    bool updated = i <= th->pv_idx;
    Value v = updated ? rm->score : rm->previous_score;
    if (v == -INFINITE_VALUE) {
      updated = !updated;
      v = updated ? rm->score : rm->previous_score;
    }
    if (v == -INFINITE_VALUE || (d == 1 && !updated)) continue;

    const Depth line_depth = updated ? d : d - 1;
    const bool tb = tb_shown(&th->job->tb, rm, &v);
    // The window belongs to the search of line pv_idx at this depth.
    const char *bound = "";
    if (i == th->pv_idx && updated && !tb)
      bound = v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "";
    print_line(th, rm, i + 1, line_depth, v, tb, bound, &counts);
  }
  out_flush();
}

void uci_print_played(const SearchThread *th, Depth d) {
  const RootMove *rm = &th->root_moves->move[0];
  Value v = rm->score;
  if (v == -INFINITE_VALUE) return;
  const bool tb = tb_shown(&th->job->tb, rm, &v);
  const ReportCounts counts = report_counts(th->job);
  print_line(th, rm, 1, d, v, tb, "", &counts);
  out_flush();
}
