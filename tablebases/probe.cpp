// WDL and DTZ probes: table lookups for positions without en-passant rights,
// with captures (and en passant) resolved by a small search on the board.
#include <climits>

#include "board/legality.h"
#include "board/makemove.h"
#include "moves/movegen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

const int wdl_to_dtz[5] = {-1, -101, 0, 101, 1};
static const int wdl_to_map[5] = {1, 3, 0, 2, 0};
static const uint8_t pa_flags[5] = {8, 0, 0, 0, 4};

// Orientation of a position against a table: which stored side to use and
// whether colours (and, for pawn tables, ranks) are swapped.
struct TbView {
  int side;         // stored table of this side to move
  int color_flip;   // 8 when the table's first side is black: XOR on piece codes
  int square_flip;  // 0x38 then: XOR on squares of pawn tables
};

static TbView tb_view(const Pos *pos, const TbMaterial &m) {
  TbView v;
  if (m.symmetric) {
    v.color_flip = stm(pos) == WHITE ? 0 : 8;
    v.side = 0;
  } else if (pos_material_key(pos) == m.key) {
    v.color_flip = 0;
    v.side = stm(pos) == BLACK;
  } else {
    v.color_flip = 8;
    v.side = stm(pos) == WHITE;
  }
  v.square_flip = v.color_flip ? 0x38 : 0;
  return v;
}

// Appends the squares of the pieces named by pieces[from..num-1], lowest
// square first per code. False when the board does not match the order.
static bool fill_squares(const Pos *pos, const uint8_t *pieces, int from, int num, int color_flip,
                         int square_flip, int *squares) {
  Bitboard bb = 0;
  for (int i = from; i < num; i++) {
    if (i == from || pieces[i] != pieces[i - 1]) {
      if (bb) return false;
      int c = pieces[i] ^ color_flip;
      bb = pieces_cp(pos, c >> 3, c & 7);
    }
    if (!bb) return false;
    squares[i] = pop_lsb(&bb) ^ square_flip;
  }
  return !bb;
}

static bool pawns_on_edge_ranks(const Pos *pos) {
  return pieces_p(pos, PAWN) & (RankBB[RANK_1] | RankBB[RANK_8]);
}

// The leading pawns' squares into squares[0..] and the file table to use, or
// -1 when the board cannot be in the table.
static int leading_pawns(const Pos *pos, int lead_code, int lead, const TbView &v, int *squares) {
  if (pawns_on_edge_ranks(pos)) return -1;
  int c = lead_code ^ v.color_flip;
  Bitboard bb = pieces_cp(pos, c >> 3, PAWN);
  if (popcount(bb) != lead) return -1;
  for (int i = 0; i < lead; i++) squares[i] = pop_lsb(&bb) ^ v.square_flip;
  return pawn_file(lead, squares);
}

// Index of the position in one stored table (the pawn tables' file already
// chosen by leading_pawns), or TB_BAD_INDEX when the board does not fit it.
static uint64_t table_index(const Pos *pos, const TbMaterial &m, const TbStoredTable *t,
                            const TbView &v, int *squares) {
  if (!m.has_pawns)
    return fill_squares(pos, t->pieces, 0, m.num_pieces, v.color_flip, 0, squares)
               ? encode_piece(m.num_pieces, m.enc_type, t->norm, squares, t->factor)
               : TB_BAD_INDEX;
  return fill_squares(pos, t->pieces, m.pawn_count[0], m.num_pieces, v.color_flip, v.square_flip,
                      squares)
             ? encode_pawn(m.num_pieces, m.pawn_count, t->norm, squares, t->factor)
             : TB_BAD_INDEX;
}

static int probe_wdl_table(Pos *pos, int *success) {
  Key key = pos_material_key(pos);
  if (key == 2) return 0;  // bare kings

  TbHashSlot *slot = tb_hash_find(key);
  if (!slot) {
    *success = 0;
    return 0;
  }
  TbEntry *e = slot->entry;
  if (!e->loaded.load(std::memory_order_acquire) && !load_wdl_table(pos, e, slot)) {
    *success = 0;
    return 0;
  }

  const TbMaterial &m = e->material;
  TbView v = tb_view(pos, m);
  int squares[TB_MAX_PIECES];
  int f =
      m.has_pawns ? leading_pawns(pos, e->side[0][0].pieces[0], m.pawn_count[0], v, squares) : 0;
  const TbStoredTable *t = f >= 0 ? &e->side[f][v.side] : nullptr;
  uint64_t idx = t && t->table ? table_index(pos, m, t, v, squares) : TB_BAD_INDEX;
  if (idx == TB_BAD_INDEX) {
    *success = 0;
    return 0;
  }
  int value = decompress_pairs(t->table, idx);
  if (value < 0) {
    tb_disable_corrupt(e);
    *success = 0;
    return 0;
  }
  return value - 2;
}

// DTZ table value of a position whose WDL value is wdl; *success = -1 when
// the table stores the other side to move.
static int probe_dtz_table(Pos *pos, int wdl, int *success) {
  DtzEntry *e = dtz_cache_lookup(pos);
  if (!e) {
    *success = 0;
    return 0;
  }

  const TbMaterial &m = e->material;
  TbView v = tb_view(pos, m);
  int squares[TB_MAX_PIECES];
  int f = m.has_pawns ? leading_pawns(pos, e->file[0].pieces[0], m.pawn_count[0], v, squares) : 0;
  if (f < 0 || !e->file[f].table) {
    *success = 0;
    return 0;
  }
  // A symmetric pawnless table serves both sides from the one it stores.
  if ((e->flags[f] & 1) != v.side && (m.has_pawns || !m.symmetric)) {
    *success = -1;
    return 0;
  }
  uint64_t idx = table_index(pos, m, &e->file[f], v, squares);
  if (idx == TB_BAD_INDEX) {
    *success = 0;
    return 0;
  }
  int value = decompress_pairs(e->file[f].table, idx);
  if (value >= 0 && (e->flags[f] & 2)) {
    int map = wdl_to_map[wdl + 2];
    value = value < e->map_len[f][map] ? e->maps[e->map_offset[f][map] + value] : -1;
  }
  if (value < 0) {
    dtz_cache_drop_front();
    *success = 0;
    return 0;
  }
  if (!(e->flags[f] & pa_flags[wdl + 2]) || (wdl & 1)) value *= 2;
  return value;
}

// Appends the rook, bishop and knight versions of every capturing queen
// promotion in the list.
static ExtMove *add_underprom_caps(const Pos *pos, ExtMove *m, ExtMove *end) {
  ExtMove *extra = end;
  for (; m < end; m++) {
    Move move = m->move;
    if (type_of_m(move) == PROMOTION && piece_on(pos, to_sq(move))) {
      (extra++)->move = (Move)(move - (1 << 12));
      (extra++)->move = (Move)(move - (2 << 12));
      (extra++)->move = (Move)(move - (3 << 12));
    }
  }
  return extra;
}

// Captures (or all evasions when in check) at the end of the parent's list.
static ExtMove *generate_tb_captures(Pos *pos, ExtMove *list) {
  ExtMove *end;
  if (checkers(pos))
    end = generate_evasions(pos, list);
  else
    end = add_underprom_caps(pos, list, generate_captures(pos, list));
  pos->state->end_moves = end;
  return end;
}

static void make_move(Pos *pos, Move m) { do_move(pos, m, gives_check(pos, pos->state, m)); }

static int probe_ab(Pos *pos, int alpha, int beta, int *success) {
  ExtMove *list = (pos->state - 1)->end_moves;
  ExtMove *end = generate_tb_captures(pos, list);
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    make_move(pos, move);
    int v = -probe_ab(pos, -beta, -alpha, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > alpha) {
      if (v >= beta) return v;
      alpha = v;
    }
  }
  int v = probe_wdl_table(pos, success);
  return alpha >= v ? alpha : v;
}

int TB_probe_wdl(Pos *pos, int *success) {
  *success = 1;
  ExtMove *list = (pos->state - 1)->end_moves;
  ExtMove *end = generate_tb_captures(pos, list);
  int best_cap = -3, best_ep = -3;

  // Captures first: the table knows nothing of en passant, and a capture
  // may be better than what the table says about the position.
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    make_move(pos, move);
    int v = -probe_ab(pos, -2, -best_cap, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > best_cap) {
      if (v == 2) {
        *success = 2;
        return 2;
      }
      if (type_of_m(move) != ENPASSANT)
        best_cap = v;
      else if (v > best_ep)
        best_ep = v;
    }
  }

  int v = probe_wdl_table(pos, success);
  if (*success == 0) return 0;

  if (best_ep > best_cap) {
    if (best_ep > v) {
      *success = 2;
      return best_ep;
    }
    best_cap = best_ep;
  }
  if (best_cap >= v) {
    *success = 1 + (best_cap > 0);
    return best_cap;
  }
  if (best_ep == -3 || v != 0) return v;

  // The table says draw and en passant exists: if nothing else is legal, the
  // draw is a stalemate that the en-passant capture avoids.
  for (ExtMove *m = list; m < end; m++)
    if (type_of_m(m->move) != ENPASSANT && is_legal(pos, m->move)) return 0;
  if (!checkers(pos)) {
    ExtMove *qend = generate_quiets(pos, end);
    for (ExtMove *m = end; m < qend; m++)
      if (is_legal(pos, m->move)) return 0;
  }
  *success = 2;
  return best_ep;
}

static ExtMove *generate_all(Pos *pos, ExtMove *list) {
  ExtMove *end = checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
  pos->state->end_moves = end;
  return end;
}

static bool is_zeroing(const Pos *pos, Move m) {
  return is_capture(pos, m) || type_of_p(moved_piece(pos, m)) == PAWN;
}

int probe_dtz(Pos *pos, int *success) {
  int wdl = TB_probe_wdl(pos, success);
  if (wdl == 0 || *success == 0) return 0;
  if (*success == 2) return wdl_to_dtz[wdl + 2];

  ExtMove *list = (pos->state - 1)->end_moves;
  ExtMove *end = nullptr;
  if (wdl > 0) {
    // A pawn move that keeps the result zeroes at once.
    end = generate_all(pos, list);
    for (ExtMove *m = list; m < end; m++) {
      Move move = m->move;
      if (type_of_p(moved_piece(pos, move)) != PAWN || is_capture(pos, move) ||
          !is_legal(pos, move))
        continue;
      make_move(pos, move);
      int v = -TB_probe_wdl(pos, success);
      undo_move(pos, move);
      if (*success == 0) return 0;
      if (v == wdl) return wdl_to_dtz[wdl + 2];
    }
  }

  int dtz = probe_dtz_table(pos, wdl, success);
  if (*success >= 0) return wdl_to_dtz[wdl + 2] + (wdl > 0 ? dtz : -dtz);

  // The table stores the other side to move: one ply of search over the
  // moves that do not zero (the zeroing ones are accounted for above).
  int best;
  if (wdl > 0) {
    best = INT_MAX;
  } else {
    best = wdl_to_dtz[wdl + 2];
    end = generate_all(pos, list);
  }
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (is_zeroing(pos, move) || !is_legal(pos, move)) continue;
    make_move(pos, move);
    int v = -probe_dtz(pos, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (wdl > 0) {
      if (v > 0 && v + 1 < best) best = v + 1;
    } else if (v - 1 < best) {
      best = v - 1;
    }
  }
  // A win without a winning move would mean the tables disagree.
  *success = best != INT_MAX;
  return best;
}

bool is_mated(Pos *pos) {
  if (!checkers(pos)) return false;
  ExtMove *list = (pos->state - 1)->end_moves;
  return generate_legal(pos, list) == list;
}

int TB_probe_dtz(Pos *pos, int *success) {
  int dtz = probe_dtz(pos, success);
  if (*success == 0) return 0;
  // A mated side is at the end of the game, not one ply before a zeroing move.
  if (dtz < 0 && is_mated(pos)) return 0;
  return dtz;
}
