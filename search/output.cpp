// Search output: UCI scores and the principal-variation info lines.
#include "search/output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "moves/movegen.h"
#include "platform/io.h"
#include "search/search.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"
#include "search/settings.h"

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

Value tb_display_value(int tb_rank, bool use_rule50) {
  const int bound = use_rule50 ? 900 : 1;
  if (tb_rank >= bound) return MaxCpValue;
  if (tb_rank > 0) return std::max(3, tb_rank - 800) * PAWN_VALUE_EG / 200;
  if (tb_rank == 0) return 0;
  if (tb_rank > -bound) return std::min(-3, tb_rank + 800) * PAWN_VALUE_EG / 200;
  return -MaxCpValue;
}

void uci_print_pv(Pos *pos, Depth d, Value alpha, Value beta) {
  // Never 0 (nps), and a clock stepping back must not make it so either.
  const int64_t ms = std::max<int64_t>(elapsed() + 1, 1);
  const RootMoves *rms = pos->root_moves;
  const int multi_pv = std::min(search_settings.multi_pv, rms->size);
  const uint64_t nodes = threads_nodes_searched();
  const uint64_t tb_hits = threads_tb_hits();
  char buf[UCI_VALUE_BUF];

  for (int i = 0; i < multi_pv; i++) {
    const RootMove *rm = &rms->move[i];
    // Lines up to pv_idx show this depth's score, the others the last depth's.
    // A line without a score from that depth (failed low or cut by a stop)
    // shows the other one; a line with neither is not shown.
    bool updated = i <= pos->pv_idx;
    Value v = updated ? rm->score : rm->previous_score;
    if (v == -INFINITE_VALUE) {
      updated = !updated;
      v = updated ? rm->score : rm->previous_score;
    }
    if (v == -INFINITE_VALUE || (d == 1 && !updated)) continue;

    const Depth line_depth = updated ? d : d - 1;
    const bool tb = TB_RootInTB && v >= -MaxCpValue && v <= MaxCpValue;
    if (tb) v = tb_display_value(rm->tb_rank, TB_UseRule50);

    out_printf("info depth %d seldepth %d multipv %d score %s", line_depth, pos->max_ply, i + 1,
               uci_value(buf, v));
    // The window belongs to the search of line pv_idx at this depth.
    if (i == pos->pv_idx && updated && !tb)
      out_printf("%s", v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");
    out_printf(" nodes %" PRIu64 " nps %" PRIu64, nodes, nodes * 1000 / (uint64_t)ms);
    if (ms > 1000) out_printf(" hashfull %d", tt_hashfull());
    out_printf(" tbhits %" PRIu64 " time %" PRId64 " pv", tb_hits, ms);
    const int pv_size = std::clamp(rm->pv_size, 0, (int)PLY_LIMIT);
    for (int j = 0; j < pv_size; j++) out_printf(" %s", uci_move(buf, rm->pv[j], pos->chess960));
    out_printf("\n");
  }
  out_flush();
}
