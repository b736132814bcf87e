// Move-list generators (captures, quiets, non-evasions, evasions, quiet
// checks, legal) and the UCI text of a move. The generation order is fixed:
// the picker's stable sorts break ties by it, so search results depend on it.
#pragma once

#include "board/position.h"

// Each generator appends entries to list (scores untouched) and returns the
// new end. At most MAX_MOVES entries are written for one position.
ExtMove *generate_captures(const Pos *pos, ExtMove *list);      // not in check
ExtMove *generate_quiets(const Pos *pos, ExtMove *list);        // not in check
ExtMove *generate_non_evasions(const Pos *pos, ExtMove *list);  // not in check
ExtMove *generate_evasions(const Pos *pos, ExtMove *list);      // in check
ExtMove *generate_quiet_checks(const Pos *pos, ExtMove *list);  // not in check
ExtMove *generate_legal(const Pos *pos, ExtMove *list);         // any position

// Sorts [begin, end) by value(entry), highest first, by insertion: equal
// values keep their order. The picker's quiets and the root moves use it.
template <typename T, typename ValueOf>
static inline void stable_sort_desc(T *begin, T *end, ValueOf value) {
  if (begin == end) return;
  for (T *p = begin + 1; p < end; p++) {
    if (!(value(*(p - 1)) < value(*p))) continue;  // in place already: nothing is copied
    const T tmp = *p;
    T *q = p;
    do {
      *q = *(q - 1);
      q--;
    } while (q != begin && value(*(q - 1)) < value(tmp));
    *q = tmp;
  }
}

// Buffer size that always holds the text of uci_move ("(none)" and a NUL).
enum { UCI_MOVE_BUF = 8 };

// Writes the UCI text of m into buf and returns buf: "(none)" for 0, "0000"
// for NULL_MOVE; castling as king to the g/c file unless chess960 is set, in
// which case the king "captures" its rook; promotions end in n, b, r or q.
char *uci_move(char *buf, Move m, int chess960);

// Whether m could have been produced by the generators for this position
// (castling: whether it is one of the generated quiet moves).
int is_pseudo_legal(const Pos *pos, Move m);

// 1 if the position is drawn by the fifty-move rule or by repetition. When
// the fifty-move rule applies in check, the legal replies are generated at
// the previous state's end_moves (a local buffer when that is unset).
int is_draw(const Pos *pos);
