// Move replay for "position ... moves ...".
#include "uci/replay.h"

#include <cstring>

#include "board/legality.h"
#include "board/makemove.h"
#include "uci/uci.h"

static void copy_state(State *dst, const State *src) {
  memcpy((void *)dst, (const void *)src, STATE_COPY_SIZE);
}

void replay_moves(Pos *pos, char *text, State *root_st, ExtMove *buffer) {
  if (!text) {
    pos->state[-1].end_moves = buffer;
    return;
  }
  int count = 0;
  char *save = nullptr;
  for (char *tok = strtok_r(text, " \t\r", &save); tok; tok = strtok_r(nullptr, " \t\r", &save)) {
    Move m = uci_to_move(pos, tok);
    if (!m) break;
    do_move(pos, m, gives_check(pos, pos->state, m));
    if (pos->game_ply < UINT16_MAX) pos->game_ply++;
    if (++count == HISTORY_PLIES) {
      // Keep the stack bounded: the current state becomes the root again.
      // The halfmove clock keeps its true count (it saturates in do_move);
      // only the history window is bounded by the stack.
      copy_state(root_st, pos->state);
      pos->state = root_st;
      pos_set_check_info(pos);
      if (pos->state->reversible_plies > HISTORY_PLIES)
        pos->state->reversible_plies = HISTORY_PLIES;
      count = 0;
    }
  }

  State *st = pos->state;
  int n = (int)(st - root_st);
  int a = st->reversible_plies;
  if (a > HISTORY_PLIES - 1) st->reversible_plies = (uint8_t)(a = HISTORY_PLIES - 1);
  int k = a < 5 ? 5 : a;
  if (k > n)
    for (State *s = root_st - (k - n); s < root_st; s++) copy_state(s, s + HISTORY_PLIES);
  for (int i = 1; i <= a; i++) {
    State *p = st - i;
    bool repeated = false;
    for (int j = i + 4; j <= a && !repeated; j++) repeated = (st - j)->key == p->key;
    if (!repeated) p->key ^= HISTORY_KEY_MARK;
  }
  st[-1].end_moves = buffer;
}
