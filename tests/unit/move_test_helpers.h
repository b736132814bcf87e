// Shared set-up for the move-generation and perft tests: a position with its
// own state stack and move buffer, move lists as UCI text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/legality.h"
#include "board/makemove.h"
#include "board/position.h"
#include "moves/movegen.h"
#include "uci/uci.h"

// Tables are filled once per process (another test file may already have).
static inline void move_tests_init(void) {
  if (!SquareBB[63]) engine_startup();
}

struct TestPos {
  State st[300];
  ExtMove buffer[MAX_MOVES * 64];
  Pos pos;

  explicit TestPos(const char *fen, int chess960 = 0) { set(fen, chess960); }
  void set(const char *fen, int chess960 = 0) {
    move_tests_init();
    pos_setup(&pos, st, 300, 5, buffer, fen, chess960);
  }
  Pos *operator->() { return &pos; }
};

typedef ExtMove *(*Generator)(const Pos *, ExtMove *);

static inline std::string move_text(const Pos *pos, Move m) {
  char buf[UCI_MOVE_BUF];
  return uci_move(buf, m, pos->chess960);
}

// The moves of a generator in order, as UCI text joined by blanks.
static inline std::string gen_text(const Pos *pos, Generator gen) {
  ExtMove list[MAX_MOVES];
  ExtMove *end = gen(pos, list);
  std::string s;
  for (ExtMove *m = list; m < end; m++) {
    if (!s.empty()) s += ' ';
    s += move_text(pos, m->move);
  }
  return s;
}

static inline std::vector<Move> gen_moves(const Pos *pos, Generator gen) {
  ExtMove list[MAX_MOVES];
  ExtMove *end = gen(pos, list);
  std::vector<Move> v;
  for (ExtMove *m = list; m < end; m++) v.push_back(m->move);
  return v;
}

static inline bool contains(const std::vector<Move> &v, Move m) {
  return std::find(v.begin(), v.end(), m) != v.end();
}

// The legal move whose UCI text is s (0 if none).
static inline Move find_move(const Pos *pos, const std::string &s) {
  for (Move m : gen_moves(pos, generate_legal))
    if (move_text(pos, m) == s) return m;
  return 0;
}

static inline void play(Pos *pos, Move m) { do_move(pos, m, gives_check(pos, pos->state, m)); }

static inline std::string fen_of(const Pos *pos) {
  char buf[128];
  pos_fen(pos, buf);
  return buf;
}
