// Making and taking back moves, and the prefetch key of a move.
#include "board/makemove.h"

#include <cassert>
#include <cstdint>

#include "board/psqt.h"

// Removes pc from s (bitboards and piece list; board is left to the caller):
// the last entry of the code's list fills the hole, the last slot becomes 64.
static inline void remove_piece(Pos *pos, Piece pc, Square s) {
  Bitboard b = SquareBB[s];
  pos->by_type[0] ^= b;
  pos->by_type[type_of_p(pc)] ^= b;
  pos->by_color[color_of(pc)] ^= b;
  // piece_count is not a plain count but the first free slot of the code's block of 16. With two
  // white knights (code 2) it is 34, and the decrement yields 33, the slot of the last one.
  uint8_t last = --pos->piece_count[pc];
  uint8_t last_sq = pos->piece_list[last];
  uint8_t slot = pos->piece_index[s];
  pos->piece_index[last_sq] = slot;
  pos->piece_list[slot] = last_sq;
  // Must come last: when the removed piece is itself the final entry, the line above has just
  // written its square back into this slot.
  pos->piece_list[last] = SQ_NONE;
}

// Moves pc from one square to an empty one; the piece keeps its list slot.
static inline void move_piece(Pos *pos, Piece pc, Square from, Square to) {
  Bitboard b = SquareBB[from] ^ SquareBB[to];
  pos->by_type[0] ^= b;
  pos->by_type[type_of_p(pc)] ^= b;
  pos->by_color[color_of(pc)] ^= b;
  pos->board[from] = 0;
  pos->board[to] = (uint8_t)pc;
  uint8_t slot = pos->piece_index[from];
  pos->piece_index[to] = slot;
  pos->piece_list[slot] = (uint8_t)to;
}

// Edits the board in place but builds the new State one slot above the old, which stays intact for
// undo_move. Keys, scores and material are updated by differences and must equal what
// keys_from_scratch would compute, which the closing assert compares. gives_check must be right,
// because a wrong 0 leaves checkers empty.
void do_move(Pos *pos, Move m, int gives_check) {
  State *prev = pos->state;
  State *st = prev + 1;
  // Copied part up to ep_square; key, checkers and check info are fresh.
  memcpy((void *)st, (const void *)prev, offsetof(State, key));
  pos->state = st;
  st->reversible_plies++;
  // Saturates: a wrapped clock would hide the fifty-move draw.
  st->halfmove_clock += st->halfmove_clock < UINT8_MAX;

  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  int type = type_of_m(m);
  Piece pc = piece_on(pos, from);
  Key k = prev->key ^ zob.side;
  Piece captured = type == ENPASSANT ? make_piece(them, PAWN) : piece_on(pos, to);
  Square dest = to;

  if (type == CASTLING) {
    // Encoded as the king taking its own rook on to.
    captured = 0;
    Piece rook = make_piece(us, ROOK);
    bool king_side = to > from;
    Square rto = relative_square(us, king_side ? SQ_F1 : SQ_D1);
    dest = relative_square(us, king_side ? SQ_G1 : SQ_C1);
    // Both pieces leave before either is put down, since in Chess960 their squares may overlap:
    // with king f1 and rook g1 they simply trade places.
    remove_piece(pos, pc, from);
    remove_piece(pos, rook, to);
    pos->board[from] = pos->board[to] = 0;
    put_piece(pos, pc, dest);
    put_piece(pos, rook, rto);
    // Only the rook is settled here. The king goes through the common updates below, which use
    // dest rather than to.
    st->psq += psqt[rook][rto] - psqt[rook][to];
    k ^= zob.piece_square[rook][to] ^ zob.piece_square[rook][rto];
  } else if (captured) {
    Square capsq = to;
    if (type == ENPASSANT) {
      capsq = to - pawn_push(us);
      // Cleared by hand because remove_piece leaves board alone. On an ordinary capture the
      // arriving piece overwrites the entry.
      pos->board[capsq] = 0;
    }
    if (type_of_p(captured) == PAWN)
      st->pawn_key ^= zob.piece_square[captured][capsq];
    else
      st->non_pawn_material_both -= NonPawnPieceValue[captured];
    remove_piece(pos, captured, capsq);
    st->material_key -= mat_key[captured];
    st->psq -= psqt[captured][capsq];
    st->reversible_plies = 0;
    st->halfmove_clock = 0;
    k ^= zob.piece_square[captured][capsq];
  }
  st->captured_piece = (uint8_t)captured;
  st->moved_piece = (uint8_t)pc;
  st->last_move = (uint16_t)m;

  k ^= zob.piece_square[pc][from] ^ zob.piece_square[pc][dest];

  // The copied ep_square belongs to the previous position, so its file leaves the key before the
  // field is reset.
  if (prev->ep_square) k ^= zob.enpassant[file_of(prev->ep_square)];
  st->ep_square = 0;

  if (st->castling_rights) {
    // The mask of a square names the rights lost when something leaves or lands on it, so this
    // covers king moves, rook moves and captured rooks alike.
    int lost = pos->castling_rights_mask[from] | pos->castling_rights_mask[dest];
    if (lost) {
      // Masking keeps rights that were already gone out of the key. Combined entries are xors of
      // single ones, so this removes just the lost part: entry 15 xor entry 3 is entry 12.
      k ^= zob.castling[st->castling_rights & lost];
      st->castling_rights &= (uint8_t)~lost;
    }
  }

  if (type != CASTLING) move_piece(pos, pc, from, to);

  if (type_of_p(pc) == PAWN) {
    // A double step changes the square by 16: e2 (12) xor e4 (28). The passed square is recorded
    // only if an enemy pawn attacks it, so positions that differ merely by a useless en-passant
    // square share a key.
    if ((to ^ from) == 16 && (attacks_pawn(us, (from + to) / 2) & pieces_cp(pos, them, PAWN))) {
      st->ep_square = (uint8_t)((from + to) / 2);
      k ^= zob.enpassant[file_of(st->ep_square)];
    } else if (type == PROMOTION) {
      Piece promoted = make_piece(us, promotion_type(m));
      remove_piece(pos, pc, to);
      put_piece(pos, promoted, to);
      k ^= zob.piece_square[pc][to] ^ zob.piece_square[promoted][to];
      // Cancels the destination term that the common pawn update below adds, so a promoting pawn
      // just vanishes from the pawn key. The key and score lines beside it cancel their
      // pawn-on-destination terms likewise.
      st->pawn_key ^= zob.piece_square[pc][to];
      st->psq += psqt[promoted][to] - psqt[pc][to];
      st->non_pawn_material_both += NonPawnPieceValue[promoted];
      st->material_key += mat_key[promoted] - mat_key[pc];
    }
    st->pawn_key ^= zob.piece_square[pc][from] ^ zob.piece_square[pc][to];
    st->reversible_plies = 0;
    st->halfmove_clock = 0;
  }

  st->psq += psqt[pc][dest] - psqt[pc][from];
  st->key = k;
  // Computed once the pieces stand on their new squares, so discovered checkers are found as well.
  st->checkers = gives_check ? attackers_to(pos, king_square(pos, them)) & pieces_c(pos, us) : 0;
  pos->side_to_move = (uint32_t)them;
  pos_set_check_info(pos);
  assert(pos_is_ok(pos));
}

// Restores only the pieces and the side to move. Keys, rights, clocks and the en-passant square
// come back by stepping to the previous State.
void undo_move(Pos *pos, Move m) {
  pos->side_to_move ^= 1;
  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);
  int type = type_of_m(m);

  if (type == CASTLING) {
    bool king_side = to > from;
    Square rto = relative_square(us, king_side ? SQ_F1 : SQ_D1);
    Square kto = relative_square(us, king_side ? SQ_G1 : SQ_C1);
    Piece king = make_piece(us, KING), rook = make_piece(us, ROOK);
    remove_piece(pos, king, kto);
    remove_piece(pos, rook, rto);
    pos->board[kto] = pos->board[rto] = 0;
    put_piece(pos, king, from);
    put_piece(pos, rook, to);
    pos->state--;
    return;
  }

  Piece pc = piece_on(pos, to);
  // The promoted piece is swapped for a pawn while still on its destination, so the ordinary
  // retreat below handles it.
  if (type == PROMOTION) {
    remove_piece(pos, pc, to);
    pc = make_piece(us, PAWN);
    put_piece(pos, pc, to);
  }
  // Has to precede the return of the captured piece: move_piece clears the board entry of the
  // square it leaves and would wipe out a piece restored there.
  move_piece(pos, pc, to, from);
  Piece captured = pos->state->captured_piece;
  if (captured) {
    Square capsq = type == ENPASSANT ? to - pawn_push(us) : to;
    put_piece(pos, captured, capsq);
  }
  pos->state--;
  assert(pos_is_ok(pos));
}

Key key_after(const Pos *pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = piece_on(pos, from), captured = piece_on(pos, to);
  // The old en-passant term is left in as well, so the result can differ from the key do_move
  // computes, at the price of a useless prefetch.
  Key k = pos->state->key ^ zob.side ^ zob.piece_square[pc][from] ^ zob.piece_square[pc][to];
  if (captured) k ^= zob.piece_square[captured][to];
  return k;
}
