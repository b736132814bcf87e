// Ranking of the root moves by their tablebase outcome before a search, and
// the probe settings the search uses for it.
#include <algorithm>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

int TB_Cardinality = 0;
int TB_ProbeDepth = 0;
int TB_UseRule50 = 1;
int TB_RootInTB = 0;
TbSettings TB_settings;

static const int wdl_to_rank[5] = {-1000, -899, 0, 899, 1000};

// Keys of the same position, allowing for the mark that hides a position of
// the game history from the search's draw test.
static bool same_position(Key a, Key b) { return a == b || (a ^ b) == HISTORY_KEY_MARK; }

// The root's window bounds the walk: the history below the root holds that
// many states, while the older ones among them may still carry counts from
// before the front end rolled its stack back, reaching past the history.
int has_repeated(const State *st) {
  const int window = st->reversible_plies;
  for (int back = 0;; back++, st--) {
    const int e = std::min((int)st->reversible_plies, window - back);
    if (e < 4) return 0;
    for (int i = 4; i <= e; i += 2)
      if (same_position((st - i)->key, st->key)) return 1;
  }
}

// Exchange sort, best rank first. Not stable: the resulting order is the
// order in which the search takes the moves first.
static void sort_by_rank(ExtMove *moves, int num) {
  for (int i = 0; i < num; i++)
    for (int j = i + 1; j < num; j++)
      if (moves[i].value < moves[j].value) {
        ExtMove t = moves[i];
        moves[i] = moves[j];
        moves[j] = t;
      }
}

enum RootRanking { RANK_BY_DTZ, RANK_BY_WDL };

// Rank of one root move from the tables, false when a probe failed. By DTZ
// the rank also says whether the win (or the loss) comes before the 50-move
// rule can step in, given the plies already played.
static bool rank_root_move(Pos *pos, Move m, RootRanking by, int rule50_plies, int repeated,
                           int *rank) {
  int success;
  do_move(pos, m, gives_check(pos, pos->state, m));
  int dtz = 0;
  if (by == RANK_BY_WDL) {
    *rank = wdl_to_rank[-TB_probe_wdl(pos, &success) + 2];
  } else if (rule50_count(pos) == 0) {
    dtz = wdl_to_dtz[-TB_probe_wdl(pos, &success) + 2];
  } else {
    int v = -probe_dtz(pos, &success);
    dtz = v > 0 ? v + 1 : v < 0 ? v - 1 : 0;
  }
  // A mating move gets the best value.
  if (by == RANK_BY_DTZ && success && dtz == 2 && is_mated(pos)) dtz = 1;
  undo_move(pos, m);
  if (!success) return false;

  if (by == RANK_BY_DTZ) {
    *rank = 0;
    if (dtz > 0)
      *rank = dtz + rule50_plies <= 99 && !repeated ? 1000 : 1000 - (dtz + rule50_plies);
    else if (dtz < 0)
      *rank = -2 * dtz + rule50_plies < 100 ? -1000 : -1000 + (-dtz + rule50_plies);
  }
  return true;
}

// Both rankings: every move's rank into its value, then the list best first.
// On a failed probe every rank is 0 and the root counts as not in the tables.
static int root_probe(Pos *pos, ExtMove *moves, int num, RootRanking by) {
  TB_RootInTB = 0;
  const int rule50_plies = rule50_count(pos);
  const int repeated = by == RANK_BY_DTZ && has_repeated(pos->state);
  // The children's probes generate from the start of the move buffer; the
  // root move list is held apart.
  pos->state->end_moves = (pos->state - 1)->end_moves;
  for (int i = 0; i < num; i++)
    if (!rank_root_move(pos, moves[i].move, by, rule50_plies, repeated, &moves[i].value)) {
      for (int j = 0; j < num; j++) moves[j].value = 0;
      return 0;
    }
  TB_RootInTB = 1;
  sort_by_rank(moves, num);
  // No probing inside the search once DTZ has ordered the moves, or when the
  // best move does not win.
  if (by == RANK_BY_DTZ || num == 0 || moves[0].value <= 0) TB_Cardinality = 0;
  return 1;
}

int root_probe_dtz(Pos *pos, ExtMove *moves, int num) {
  return root_probe(pos, moves, num, RANK_BY_DTZ);
}

int root_probe_wdl(Pos *pos, ExtMove *moves, int num) {
  return root_probe(pos, moves, num, RANK_BY_WDL);
}

void TB_rank_root_moves(Pos *pos, ExtMove *moves, int num) {
  TB_RootInTB = 0;
  TB_UseRule50 = TB_settings.use_rule50;
  TB_ProbeDepth = TB_settings.probe_depth;
  TB_Cardinality = TB_settings.probe_limit;
  if (TB_MaxCardinality < TB_Cardinality) {
    TB_Cardinality = TB_MaxCardinality;
    TB_ProbeDepth = 0;
  }
  for (int i = 0; i < num; i++) moves[i].value = 0;
  if (popcount(pieces(pos)) > TB_Cardinality || castling_rights(pos)) return;
  if (!root_probe_dtz(pos, moves, num)) root_probe_wdl(pos, moves, num);
}
