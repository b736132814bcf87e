// Pseudo-legal and legal move generation in the specified order, and the UCI
// text of a move.
#include "moves/movegen.h"

#include <cstring>

#include "board/legality.h"

namespace {

enum GenType { CAPTURES, QUIETS, QUIET_CHECKS, EVASIONS, NON_EVASIONS };

constexpr Bitboard Rank2 = 0xFFULL << 8, Rank3 = 0xFFULL << 16;
constexpr Bitboard Rank6 = 0xFFULL << 40, Rank7 = 0xFFULL << 48;

// Appends from -> t for every square t of b, lowest first.
inline ExtMove *emit(ExtMove *list, Square from, Bitboard b) {
  while (b) (list++)->move = make_move(from, pop_lsb(&b));
  return list;
}

// The promotion pieces of one destination, in the order of the kind.
template <GenType T>
inline ExtMove *make_promotions(ExtMove *list, Square to, int delta, Square ek) {
  Square from = to - delta;
  if (T == CAPTURES || T == EVASIONS || T == NON_EVASIONS)
    (list++)->move = make_special(PROMOTION, from, to, QUEEN);
  if (T == QUIETS || T == EVASIONS || T == NON_EVASIONS) {
    (list++)->move = make_special(PROMOTION, from, to, ROOK);
    (list++)->move = make_special(PROMOTION, from, to, BISHOP);
    (list++)->move = make_special(PROMOTION, from, to, KNIGHT);
  }
  // A knight is the only promotion whose direct check the queen's misses.
  if (T == QUIET_CHECKS && (attacks_knight(to) & SquareBB[ek]))
    (list++)->move = make_special(PROMOTION, from, to, KNIGHT);
  (void)ek;
  return list;
}

template <Color Us, GenType T>
inline ExtMove *generate_pawn_moves(const Pos *pos, ExtMove *list, Bitboard target) {
  constexpr Color Them = Us ^ 1;
  constexpr Bitboard TRank8 = Us == WHITE ? Rank8BB : Rank1BB;
  constexpr Bitboard TRank7 = Us == WHITE ? Rank7 : Rank2;
  constexpr Bitboard TRank3 = Us == WHITE ? Rank3 : Rank6;
  constexpr int Up = Us == WHITE ? 8 : -8;
  constexpr int Right = Us == WHITE ? 9 : -9;  // first capture direction
  constexpr int Left = Us == WHITE ? 7 : -7;   // second capture direction

  const State *st = pos->state;
  Bitboard pawns = pieces_cp(pos, Us, PAWN);
  Bitboard on7 = pawns & TRank7, not7 = pawns & ~TRank7;
  Bitboard enemies = T == EVASIONS   ? pieces_c(pos, Them) & target
                     : T == CAPTURES ? target
                                     : pieces_c(pos, Them);
  Bitboard empty = ~pieces(pos);

  // Pushes (no promotions).
  if (T != CAPTURES) {
    Bitboard b1 = shift_bb(Up, not7) & empty;
    Bitboard b2 = shift_bb(Up, b1 & TRank3) & empty;
    if (T == EVASIONS) {
      b1 &= target;
      b2 &= target;
    }
    if (T == QUIET_CHECKS) {
      Square ek = st->their_king_square;
      b1 &= attacks_pawn(Them, ek);
      b2 &= attacks_pawn(Them, ek);
      Bitboard dc = st->blockers[Them] & not7;  // our pawns that may uncover a check
      if (dc) {
        Bitboard dc1 = shift_bb(Up, dc) & empty & ~file_bb_s(ek);
        Bitboard dc2 = shift_bb(Up, dc1 & TRank3) & empty;
        b1 |= dc1;
        b2 |= dc2;
      }
    }
    while (b1) {
      Square to = pop_lsb(&b1);
      (list++)->move = make_move(to - Up, to);
    }
    while (b2) {
      Square to = pop_lsb(&b2);
      (list++)->move = make_move(to - Up - Up, to);
    }
  }

  // Promotions: first direction captures, second direction captures, pushes.
  if (on7 && (T != EVASIONS || (target & TRank8))) {
    Bitboard pushes = T == EVASIONS ? empty & target : empty;
    Bitboard b1 = shift_bb(Right, on7) & enemies;
    Bitboard b2 = shift_bb(Left, on7) & enemies;
    Bitboard b3 = shift_bb(Up, on7) & pushes;
    Square ek = st->their_king_square;
    while (b1) list = make_promotions<T>(list, pop_lsb(&b1), Right, ek);
    while (b2) list = make_promotions<T>(list, pop_lsb(&b2), Left, ek);
    while (b3) list = make_promotions<T>(list, pop_lsb(&b3), Up, ek);
  }

  // Captures and en passant.
  if (T == CAPTURES || T == EVASIONS || T == NON_EVASIONS) {
    Bitboard b1 = shift_bb(Right, not7) & enemies;
    Bitboard b2 = shift_bb(Left, not7) & enemies;
    while (b1) {
      Square to = pop_lsb(&b1);
      (list++)->move = make_move(to - Right, to);
    }
    while (b2) {
      Square to = pop_lsb(&b2);
      (list++)->move = make_move(to - Left, to);
    }
    if (st->ep_square) {
      Square ep = st->ep_square;
      // In evasions only a capture of the checking pawn helps.
      if (T == EVASIONS && !(target & SquareBB[ep - Up])) return list;
      Bitboard b = not7 & attacks_pawn(Them, ep);
      while (b) (list++)->move = make_special(ENPASSANT, pop_lsb(&b), ep, KNIGHT);
    }
  }
  return list;
}

// Knights, bishops, rooks or queens of us in list order. With Checks, only
// direct quiet checks by pieces that cannot uncover one.
// With Mark, *suspect is set to the block of the first piece of pinned that
// has no suspect set before it.
template <PieceType Pt, bool Checks, bool Mark = false>
inline ExtMove *generate_piece_moves(const Pos *pos, ExtMove *list, Color us, Bitboard target,
                                     Bitboard pinned = 0, ExtMove **suspect = nullptr) {
  Piece pc = make_piece(us, Pt);
  const uint8_t *sq = piece_squares(pos, pc);
  const uint8_t *end = &pos->piece_list[pos->piece_count[pc]];
  const State *st = pos->state;
  Bitboard occ = pieces(pos);
  for (; sq < end; sq++) {
    Square from = *sq;
    if (Checks) {
      if ((Pt == BISHOP || Pt == ROOK || Pt == QUEEN) &&
          !(PseudoAttacks[Pt][from] & target & st->check_squares[Pt]))
        continue;
      if (st->blockers[us ^ 1] & SquareBB[from]) continue;
    }
    if (Mark && !*suspect && (pinned & SquareBB[from])) *suspect = list;
    Bitboard b = attacks_bb(Pt, from, occ) & target;
    if (Checks) b &= st->check_squares[Pt];
    list = emit(list, from, b);
  }
  return list;
}

// One castling right, appended only when fully legal (and, with Checks, when
// it gives check).
template <Color Us, bool Checks, bool Chess960>
inline ExtMove *generate_castling(const Pos *pos, ExtMove *list, int right) {
  constexpr Color Them = Us ^ 1;
  if (!(pos->state->castling_rights & right) || castling_impeded(pos, right)) return list;
  bool king_side = right == (WHITE_OO << (2 * Us));
  Square kfrom = king_square(pos, Us);
  Square rfrom = castling_rook_square(pos, right);
  Square kto = relative_square(Us, king_side ? SQ_G1 : SQ_C1);
  Bitboard enemies = pieces_c(pos, Them);
  // Walk from kto towards the king, the king's own square excluded; the
  // direction comes from the squares, as a FEN may place the king anywhere.
  int step = kto > kfrom ? -1 : 1;
  for (Square s = kto; s != kfrom; s += step)
    if (attackers_to(pos, s) & enemies) return list;
  // The castling rook may have shielded kto from a rook or queen.
  if (Chess960 &&
      (attacks_rook(kto, pieces(pos) ^ SquareBB[rfrom]) & pieces_cpp(pos, Them, ROOK, QUEEN)))
    return list;
  Move m = make_special(CASTLING, kfrom, rfrom, KNIGHT);
  if (Checks && !gives_check_special(pos, pos->state, m)) return list;
  (list++)->move = m;
  return list;
}

// With Suspects (non-evasions for the legal list), *suspect is set to the
// first entry that may be illegal: the pawn moves when a pawn is pinned or
// en passant is possible, else the moves of the first pinned piece, else the
// king's moves. Every entry before it is legal.
template <Color Us, GenType T, bool Suspects = false>
inline ExtMove *generate_all(const Pos *pos, ExtMove *list, Bitboard target,
                             ExtMove **suspect = nullptr) {
  constexpr bool Checks = T == QUIET_CHECKS;
  Bitboard pinned = 0;
  if (Suspects) {
    pinned = pos->state->blockers[Us] & pieces_c(pos, Us);
    *suspect = nullptr;
    if ((pinned & pieces_p(pos, PAWN)) || pos->state->ep_square) *suspect = list;
  }
  list = generate_pawn_moves<Us, T>(pos, list, target);
  if (Suspects && !*suspect && pinned) {
    // The pieces come in list order, so the first pinned one in that order
    // starts the suspects; finding its block costs a pass over the lists.
    list = generate_piece_moves<KNIGHT, Checks, true>(pos, list, Us, target, pinned, suspect);
    list = generate_piece_moves<BISHOP, Checks, true>(pos, list, Us, target, pinned, suspect);
    list = generate_piece_moves<ROOK, Checks, true>(pos, list, Us, target, pinned, suspect);
    list = generate_piece_moves<QUEEN, Checks, true>(pos, list, Us, target, pinned, suspect);
  } else {
    list = generate_piece_moves<KNIGHT, Checks>(pos, list, Us, target);
    list = generate_piece_moves<BISHOP, Checks>(pos, list, Us, target);
    list = generate_piece_moves<ROOK, Checks>(pos, list, Us, target);
    list = generate_piece_moves<QUEEN, Checks>(pos, list, Us, target);
  }
  if (Suspects && !*suspect) *suspect = list;
  if (T != QUIET_CHECKS && T != EVASIONS) {
    Square ksq = king_square(pos, Us);
    list = emit(list, ksq, attacks_king(ksq) & target);
  }
  if (T != CAPTURES && T != EVASIONS && can_castle_c(pos, Us)) {
    if (pos->chess960) {
      list = generate_castling<Us, Checks, true>(pos, list, WHITE_OO << (2 * Us));
      list = generate_castling<Us, Checks, true>(pos, list, WHITE_OOO << (2 * Us));
    } else {
      list = generate_castling<Us, Checks, false>(pos, list, WHITE_OO << (2 * Us));
      list = generate_castling<Us, Checks, false>(pos, list, WHITE_OOO << (2 * Us));
    }
  }
  return list;
}

template <GenType T>
inline ExtMove *generate(const Pos *pos, ExtMove *list, Bitboard target) {
  return stm(pos) == WHITE ? generate_all<WHITE, T>(pos, list, target)
                           : generate_all<BLACK, T>(pos, list, target);
}

}  // namespace

ExtMove *generate_captures(const Pos *pos, ExtMove *list) {
  return generate<CAPTURES>(pos, list, pieces_c(pos, stm(pos) ^ 1));
}

ExtMove *generate_quiets(const Pos *pos, ExtMove *list) {
  return generate<QUIETS>(pos, list, ~pieces(pos));
}

ExtMove *generate_non_evasions(const Pos *pos, ExtMove *list) {
  return generate<NON_EVASIONS>(pos, list, ~pieces_c(pos, stm(pos)));
}

ExtMove *generate_evasions(const Pos *pos, ExtMove *list) {
  Color us = stm(pos);
  Square ksq = king_square(pos, us);
  Bitboard checkers = pos->state->checkers;
  // The king may not stay on a line of a checking slider.
  Bitboard slider_lines = 0;
  for (Bitboard b = checkers & ~pieces_pp(pos, KNIGHT, PAWN); b;) {
    Square c = pop_lsb(&b);
    slider_lines |= LineBB[c][ksq] ^ SquareBB[c];
  }
  list = emit(list, ksq, attacks_king(ksq) & ~pieces_c(pos, us) & ~slider_lines);
  if (more_than_one(checkers)) return list;
  Square c = lsb(checkers);
  Bitboard target = BetweenBB[ksq][c] | SquareBB[c];
  return generate<EVASIONS>(pos, list, target);
}

ExtMove *generate_quiet_checks(const Pos *pos, ExtMove *list) {
  Color us = stm(pos);
  const State *st = pos->state;
  Square ek = st->their_king_square;
  Bitboard empty = ~pieces(pos);
  // Discovered checks by pieces; pawns come with the direct checks.
  for (Bitboard dc = st->blockers[us ^ 1] & pieces_c(pos, us); dc;) {
    Square from = pop_lsb(&dc);
    PieceType pt = type_of_p(piece_on(pos, from));
    if (pt == PAWN) continue;
    Bitboard b = attacks_bb(pt, from, pieces(pos)) & empty;
    if (pt == KING) b &= ~PseudoAttacks[QUEEN][ek];
    list = emit(list, from, b);
  }
  return generate<QUIET_CHECKS>(pos, list, empty);
}

ExtMove *generate_legal(const Pos *pos, ExtMove *list) {
  Color us = stm(pos);
  Bitboard pinned = pos->state->blockers[us] & pieces_c(pos, us);
  Square ksq = king_square(pos, us);
  // Only moves of pinned pieces, of the king and en passant can be illegal.
  // Out of check the generator tells where the first of them may stand, and
  // the filter starts there; an illegal entry is replaced by the last one,
  // which is tested in turn, so the order is that of filtering the whole list.
  ExtMove *cur = list, *end;
  if (pos->state->checkers)
    end = generate_evasions(pos, list);
  else
    end = us == WHITE
              ? generate_all<WHITE, NON_EVASIONS, true>(pos, list, ~pieces_c(pos, us), &cur)
              : generate_all<BLACK, NON_EVASIONS, true>(pos, list, ~pieces_c(pos, us), &cur);
  Bitboard them = pieces_c(pos, us ^ 1);
  while (cur != end) {
    Move m = cur->move;
    Square from = from_sq(m);
    // The king's steps are tested here, as in is_legal, without the call.
    bool legal = from == ksq ? type_of_m(m) == CASTLING || !(attackers_to(pos, to_sq(m)) & them)
                 : (pinned & SquareBB[from]) || type_of_m(m) == ENPASSANT ? is_legal(pos, m)
                                                                          : true;
    if (legal)
      ++cur;
    else
      cur->move = (--end)->move;
  }
  return end;
}

char *uci_move(char *buf, Move m, int chess960) {
  if (m == MOVE_NONE) {
    strcpy(buf, "(none)");
    return buf;
  }
  if (m == NULL_MOVE) {
    strcpy(buf, "0000");
    return buf;
  }
  Square from = from_sq(m), to = to_sq(m);
  if (type_of_m(m) == CASTLING && !chess960)
    to = make_square(to > from ? FILE_G : FILE_C, rank_of(from));
  char *p = buf;
  *p++ = (char)('a' + file_of(from));
  *p++ = (char)('1' + rank_of(from));
  *p++ = (char)('a' + file_of(to));
  *p++ = (char)('1' + rank_of(to));
  if (type_of_m(m) == PROMOTION) *p++ = "nbrqk"[(m >> 12) & 3];
  *p = 0;
  return buf;
}
