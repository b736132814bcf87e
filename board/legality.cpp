// Legality, gives-check and static exchange tests.
#include "board/legality.h"

#include "board/psqt.h"

// Judges a move before it is played: whether it exposes the own king, whether it checks the other
// one, and whether the exchange it starts pays off. Nothing is moved on the board. Where a move
// opens lines, the code edits a copy of the occupancy and looks up slider attacks under it. Pins
// and checking squares come from the current State, so its check information must match the
// position. is_legal expects a pseudo-legal move and passes castling without a test of its own.
int is_legal(const Pos *pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = king_square(pos, us);

  // En passant takes two pawns off the board at once, possibly from one rank, which the pin data
  // for single blockers cannot describe. With a white king on a5, pawns on d5 and e5 and a black
  // rook on h5, neither pawn is pinned alone, yet exd6 exposes the king. So slider attacks are
  // looked up again with both pawns gone.
  if (type_of_m(m) == ENPASSANT) {
    Square capsq = to - pawn_push(us);
    Bitboard occ = (pieces(pos) ^ SquareBB[from] ^ SquareBB[capsq]) | SquareBB[to];
    return !(attacks_rook(ksq, occ) & pieces_cpp(pos, them, QUEEN, ROOK)) &&
           !(attacks_bishop(ksq, occ) & pieces_cpp(pos, them, QUEEN, BISHOP));
  }

  if (from == ksq)
    return type_of_m(m) == CASTLING || !(attackers_to(pos, to) & pieces_c(pos, them));

  // The origin holds our piece, so blockers[us] names it only when pinned.
  return !(pos->state->blockers[us] & SquareBB[from]) || (LineBB[from][to] & SquareBB[ksq]);
}

// Expects a legal move that has not been played yet, since pieces are read from their origin
// squares.
int gives_check_special(const Pos *pos, const State *st, Move m) {
  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);
  Square ek = st->their_king_square;

  // Discovered check.
  if ((st->blockers[us ^ 1] & SquareBB[from]) && !(LineBB[from][to] & SquareBB[ek])) return 1;

  switch (type_of_m(m)) {
  // check_squares holds, per piece type, the squares from which it would check the enemy king. The
  // comparison with 0 matters because the result is an int: a bit for square 32 or above would be
  // lost in the conversion.
  case NORMAL: return (st->check_squares[type_of_p(piece_on(pos, from))] & SquareBB[to]) != 0;
  case PROMOTION:
    // The pawn is taken off its origin because it would block the new piece's line backwards:
    // after e7-e8 a queen checks a king on e3 through the vacated e7.
    return (attacks_bb(promotion_type(m), to, pieces(pos) ^ SquareBB[from]) & SquareBB[ek]) != 0;
  case ENPASSANT: {
    // The pawn may check directly; otherwise a line may have opened through either vacated square,
    // which is tested under the new occupancy.
    if (st->check_squares[PAWN] & SquareBB[to]) return 1;
    Square capsq = make_square(file_of(to), rank_of(from));
    Bitboard occ = (pieces(pos) ^ SquareBB[from] ^ SquareBB[capsq]) | SquareBB[to];
    return ((attacks_rook(ek, occ) & pieces_cpp(pos, us, QUEEN, ROOK)) |
            (attacks_bishop(ek, occ) & pieces_cpp(pos, us, QUEEN, BISHOP))) != 0;
  }
  default: {  // castling: does the rook check from its destination?
    // Castling is encoded as the king moving onto its own rook, so comparing the squares tells the
    // side.
    bool king_side = to > from;
    Square rto = relative_square(us, king_side ? SQ_F1 : SQ_D1);
    Square kto = relative_square(us, king_side ? SQ_G1 : SQ_C1);
    // Even on an empty board the rook could not reach the king, so the occupancy need not be
    // built.
    if (!(PseudoAttacks[ROOK][rto] & SquareBB[ek])) return 0;
    // The board after castling: both origins empty, both destinations
    // occupied. (Removing only the king's origin would miss Chess960 checks
    // along the back rank through the rook's origin.)
    Bitboard occ = (pieces(pos) ^ SquareBB[from] ^ SquareBB[to]) | SquareBB[rto] | SquareBB[kto];
    return (attacks_rook(rto, occ) & SquareBB[ek]) != 0;
  }
  }
}

// Plays out the captures on the destination, each side using its least valuable attacker, and
// stops as soon as one side cannot improve its result. swap carries the running balance and res
// the answer so far.
int see_test(const Pos *pos, Move m, int threshold) {
  if (type_of_m(m) == CASTLING) return threshold <= 0;

  Square from = from_sq(m), to = to_sq(m);
  Bitboard occ = pieces(pos);
  // The margin over threshold if nobody recaptures. When that is negative, no continuation can
  // help.
  int swap = PieceValue[MG][piece_on(pos, to)] - threshold;
  if (type_of_m(m) == ENPASSANT) {
    // The pawn taken en passant does not stand on the destination, so its value is added here, and
    // its square is vacated to open lines through it.
    swap += PAWN_VALUE_MG;
    occ ^= SquareBB[to - pawn_push(stm(pos))];
  }
  if (swap < 0) return 0;

  // Assumes the moving piece is lost for nothing. With a pawn worth 100 taking a knight worth 300
  // and threshold 0, swap goes from 300 to -200, so the test already succeeds.
  swap = PieceValue[MG][piece_on(pos, from)] - swap;
  if (swap <= 0) return 1;

  // On a capture this clears both squares, so a pinner taken on the destination no longer counts
  // as on the board in the pin test below.
  occ ^= SquareBB[from] ^ SquareBB[to];
  Bitboard attackers = attackers_to_occ(pos, to, occ);
  Color side = color_of(piece_on(pos, from)) ^ 1;
  const State *st = pos->state;
  int res = 1;

  for (;;) {
    // Drops the pieces already spent in the exchange, including those that a slider lookup has
    // just added again.
    attackers &= occ;
    Bitboard own = attackers & pieces_c(pos, side);
    if (!own) break;
    // Pinned pieces do not take part while all their pinners are on the board.
    if ((own & st->blockers[side]) && !(st->pinners[side] & ~occ)) {
      own &= ~st->blockers[side];
      if (!own) break;
    }
    // The side now capturing is taken to win unless the other finds an answer; res is 1 when that
    // side is the one that made the move.
    res ^= 1;

    Bitboard bb;
    if ((bb = own & pieces_p(pos, PAWN))) {
      // Negates the balance for the other side after it takes the capturer back. Comparing with
      // res settles ties: meeting the threshold exactly counts as success, so the opponent needs a
      // strict gain.
      if ((swap = PAWN_VALUE_MG - swap) < res) break;
      // Removes a single attacker, the lowest bit, and then looks again for diagonal sliders that
      // stood behind it.
      occ ^= bb & -bb;
      attackers |= attacks_bishop(to, occ) & pieces_pp(pos, BISHOP, QUEEN);
    } else if ((bb = own & pieces_p(pos, KNIGHT))) {
      if ((swap = KNIGHT_VALUE_MG - swap) < res) break;
      // A knight never stands on a line with its target, so its departure uncovers nobody.
      occ ^= bb & -bb;
    } else if ((bb = own & pieces_p(pos, BISHOP))) {
      if ((swap = BISHOP_VALUE_MG - swap) < res) break;
      occ ^= bb & -bb;
      attackers |= attacks_bishop(to, occ) & pieces_pp(pos, BISHOP, QUEEN);
    } else if ((bb = own & pieces_p(pos, ROOK))) {
      if ((swap = ROOK_VALUE_MG - swap) < res) break;
      occ ^= bb & -bb;
      attackers |= attacks_rook(to, occ) & pieces_pp(pos, ROOK, QUEEN);
    } else if ((bb = own & pieces_p(pos, QUEEN))) {
      if ((swap = QUEEN_VALUE_MG - swap) < res) break;
      occ ^= bb & -bb;
      attackers |= (attacks_bishop(to, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
                   (attacks_rook(to, occ) & pieces_pp(pos, ROOK, QUEEN));
    } else {
      // Only the king is left: it cannot recapture into an attack.
      return (attackers & ~pieces_c(pos, side)) ? res ^ 1 : res;
    }
    side ^= 1;
  }
  return res;
}
