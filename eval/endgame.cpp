// Specialised endgames, chosen by the material table.
#include "eval/endgame.h"

#include "eval/bitbase.h"
#include "moves/movegen.h"

// Recognises and judges endings with little material. At start-up the routine list is expanded
// into parallel tables, and routines that have a material code get a pair of material keys, one
// for either colour as the strong side. The Evaluate routines return a value from the side to
// move's point of view; the Scale routines return a factor, with SCALE_FACTOR_NONE meaning no
// verdict. Both kinds rely on the pieces they look up being on the board. The king and pawn
// routines probe the KPK bitbase, so kpk_init must run before them: an unfilled table reads as all
// draws.
const char *endgame_codes[ENDGAME_CODE_COUNT];
// Leads from a place in the packed code list back to the routine number; the two differ once a
// routine without a code has been skipped.
uint8_t endgame_code_routine[ENDGAME_CODE_COUNT];
// The WHITE key is for the code as its letters stand, the BLACK key for the same pieces with
// colours exchanged.
Key endgame_keys[ENDGAME_CODE_COUNT][2];

// The same list is expanded three times with a different column picked, so one routine number is
// valid in endgame_funcs, endgame_names and CodeOfRoutine alike.
#define ENDGAME_FUNC(index, func, name, code) func,
const EndgameFunc endgame_funcs[ENDGAME_FUNC_COUNT] = {ENDGAME_ROUTINES(ENDGAME_FUNC)};
#undef ENDGAME_FUNC
#define ENDGAME_NAME(index, func, name, code) name,
const char *const endgame_names[ENDGAME_FUNC_COUNT] = {ENDGAME_ROUTINES(ENDGAME_NAME)};
#undef ENDGAME_NAME
#define ENDGAME_CODE(index, func, name, code) code,
static const char *const CodeOfRoutine[ENDGAME_FUNC_COUNT] = {ENDGAME_ROUTINES(ENDGAME_CODE)};
#undef ENDGAME_CODE

// The number of non-null codes has to equal ENDGAME_CODE_COUNT: with more, the first loop would
// write past the arrays; with fewer, the second would read a null code.
void endgames_init(void) {
  int n = 0;
  for (int r = 0; r < ENDGAME_FUNC_COUNT; r++)
    if (CodeOfRoutine[r]) {
      endgame_codes[n] = CodeOfRoutine[r];
      endgame_code_routine[n++] = (uint8_t)r;
    }
  for (int i = 0; i < ENDGAME_CODE_COUNT; i++) {
    Key k0 = 0, k1 = 0;
    for (const char *p = endgame_codes[i]; *p; p++) {
      const char *f = strchr(PieceToChar, *p);
      // The offset in PieceToChar is the piece number; a letter not found there counts as piece 0.
      Piece pc = f ? (Piece)(f - PieceToChar) : 0;
      // The key is a sum, so repeated pieces count and letter order does not matter. XOR with 8
      // switches colour: 1 (W_PAWN) becomes 9 (B_PAWN).
      k0 += mat_key[pc];
      k1 += mat_key[pc ^ 8];
    }
    endgame_keys[i][WHITE] = k0;
    endgame_keys[i][BLACK] = k1;
  }
}

namespace {

// Driving a king to the edge, to the a1/h8 corners, kings close, pieces apart.
// clang-format off
const int PushToEdges[64] = {
    100, 90, 80, 70, 70, 80, 90, 100,
    90,  70, 60, 50, 50, 60, 70, 90,
    80,  60, 40, 30, 30, 40, 60, 80,
    70,  50, 30, 20, 20, 30, 50, 70,
    70,  50, 30, 20, 20, 30, 50, 70,
    80,  60, 40, 30, 30, 40, 60, 80,
    90,  70, 60, 50, 50, 60, 70, 90,
    100, 90, 80, 70, 70, 80, 90, 100};

// Peaks at 200 on a1 and h8, against 130 in the other two corners; EvaluateKBNK flips the board
// when the bishop needs the other pair.
const int PushToCorners[64] = {
    200, 190, 180, 170, 160, 150, 140, 130,
    190, 180, 170, 160, 150, 140, 130, 140,
    180, 170, 155, 140, 140, 125, 140, 150,
    170, 160, 140, 120, 110, 140, 150, 160,
    160, 150, 140, 110, 120, 140, 160, 170,
    150, 140, 125, 140, 140, 155, 170, 180,
    140, 130, 140, 150, 160, 170, 180, 190,
    130, 140, 150, 160, 170, 180, 190, 200};
// clang-format on

const int PushClose[8] = {0, 0, 100, 80, 60, 40, 20, 10};
// Indexed by distance: 5 for adjacent pieces, rising to 100 at distance 7.
const int PushAway[8] = {0, 5, 20, 40, 60, 80, 90, 100};

// Indexed by the relative rank of the more advanced pawn. The entry for the seventh rank is not
// reached, since a pawn there has no enemy pawn ahead and counts as passed.
const int KRPPKRPScaleFactors[8] = {0, 9, 10, 14, 21, 44, 0, 0};

// Takes the first entry of the piece list without checking the count, so the piece must exist;
// with several of a kind the others are ignored.
inline Square square_of(const Pos *pos, Color c, PieceType pt) {
  return piece_squares(pos, make_piece(c, pt))[0];
}

// Mirrors so that the strong side is white with its pawn on files a-d.
inline Square normalize(const Pos *pos, Color strong, Square s) {
  // The pawn's file, not that of s, decides the mirroring, so all squares of one position are
  // moved alike and keep their distances. With black strong and its pawn on g3, g3 becomes b3 and
  // then b6.
  if (file_of(square_of(pos, strong, PAWN)) >= FILE_E) s ^= 7;
  return strong == BLACK ? s ^ 56 : s;
}

// r is computed as good for the strong side; it is negated when the weak side is to move.
inline Value side_to_move_view(const Pos *pos, Color strong, Value r) {
  return strong == stm(pos) ? r : -r;
}

// The square one step forward for colour c, or s itself at the board edge.
inline Square step_up(Color c, Square s) {
  // The range check keeps a pawn on its last rank from producing a square outside the board, which
  // would then index the distance lookup.
  Square t = s + pawn_push(c);
  return t >= 0 && t < 64 ? t : s;
}

}  // namespace

// --- evaluation routines ----------------------------------------------------

Value EvaluateKXK(const Pos *pos, Color strong) {
  // Lone king against mating material. Stalemate has to be ruled out first, because the material
  // sum below would call it a win.
  const Color weak = strong ^ 1;
  if (stm(pos) == weak) {
    ExtMove list[MAX_MOVES];
    if (generate_legal(pos, list) == list) return VALUE_DRAW;
  }

  const Square winner = king_square(pos, strong), loser = king_square(pos, weak);
  // Rook against a king on a1 with the kings two squares apart gives 1285 + 100 + 100 = 1485,
  // before any win bonus.
  Value r = non_pawn_material_c(pos, strong) + PAWN_VALUE_EG * piece_count_cp(pos, strong, PAWN) +
            PushToEdges[loser] + PushClose[distance(winner, loser)];
  const Bitboard bishops = pieces_cp(pos, strong, BISHOP);
  // The win bonus needs a queen or rook, bishop and knight, or bishops on both square colours; two
  // bishops of one colour do not qualify.
  if (pieces_cpp(pos, strong, QUEEN, ROOK) || (bishops && pieces_cp(pos, strong, KNIGHT)) ||
      ((bishops & DarkSquares) && (bishops & ~DarkSquares))) {
    r += KNOWN_WIN_VALUE;
    // Keeps the value below the mate range. Nine queens already exceed it: 22617 + 10000 is over
    // the cap of 31743.
    if (r > MATE_IN_MAX_PLY - 1) r = MATE_IN_MAX_PLY - 1;
  }
  return side_to_move_view(pos, strong, r);
}

Value EvaluateKBNK(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  Square winner = king_square(pos, strong), loser = king_square(pos, weak);
  // The corners of the bishop's colour are the mating corners.
  if (opposite_colors(square_of(pos, strong, BISHOP), SQ_A1)) {
    // Both kings are flipped, so their distance is unchanged. With a light-squared bishop a king
    // on a8 is looked up as a1 and scores 200.
    winner ^= 56;
    loser ^= 56;
  }
  Value r = KNOWN_WIN_VALUE + PushClose[distance(winner, loser)] + PushToCorners[loser];
  return side_to_move_view(pos, strong, r);
}

Value EvaluateKPK(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square wk = normalize(pos, strong, king_square(pos, strong));
  const Square bk = normalize(pos, strong, king_square(pos, weak));
  const Square p = normalize(pos, strong, square_of(pos, strong, PAWN));
  // The bitbase knows the pawn side as white, so the side to move is translated to strong or weak
  // rather than passed as it is.
  const Color us = strong == stm(pos) ? WHITE : BLACK;
  if (!bitbases_probe(wk, p, bk, us)) return VALUE_DRAW;
  // The rank makes an advanced pawn worth slightly more, which rewards progress: on the sixth rank
  // the value is 10000 + 248 + 5 = 10253.
  Value r = KNOWN_WIN_VALUE + PAWN_VALUE_EG + rank_of(p);
  return side_to_move_view(pos, strong, r);
}

Value EvaluateKRKP(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  // Squares are turned so that the strong side is white and the enemy pawn runs down towards q on
  // the first rank. Files need no mirroring, as just distances and ranks are compared.
  const Square wk = relative_square(strong, king_square(pos, strong));
  const Square bk = relative_square(strong, king_square(pos, weak));
  const Square rk = relative_square(strong, square_of(pos, strong, ROOK));
  const Square p = relative_square(strong, square_of(pos, weak, PAWN));
  const Square q = make_square(file_of(p), RANK_1);
  Value r;
  // On a shared file a smaller square number means the strong king stands in the pawn's way. With
  // the king on d1 and the pawn on d5 the value is 1371 - 4 = 1367. The cases after it cover a
  // weak king too far from pawn and rook, then a far advanced pawn escorted by its king; the side
  // to move shifts their distance limits by one.
  if (file_of(wk) == file_of(p) && wk < p)
    r = ROOK_VALUE_EG - distance(wk, p);
  else if (distance(bk, p) >= 3 + (stm(pos) == weak) && distance(bk, rk) >= 3)
    r = ROOK_VALUE_EG - distance(wk, p);
  else if (rank_of(bk) <= RANK_3 && distance(bk, p) == 1 && rank_of(wk) >= RANK_4 &&
           distance(wk, p) > 2 + (stm(pos) == strong))
    r = 80 - 8 * distance(wk, p);
  else {
    const Square stop = step_up(BLACK, p);
    // A race for the square in front of the pawn. Pawn on d4, strong king 3 from d3, weak king 1
    // from it: 200 - 8 * (3 - 1 - 3) = 208.
    r = 200 - 8 * (distance(wk, stop) - distance(bk, stop) - distance(p, q));
  }
  return side_to_move_view(pos, strong, r);
}

Value EvaluateKRKB(const Pos *pos, Color strong) {
  // No material is counted, so the value stays between 20 and 100 and just prefers the weak king
  // near the edge.
  return side_to_move_view(pos, strong, PushToEdges[king_square(pos, strong ^ 1)]);
}

Value EvaluateKRKN(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square bk = king_square(pos, weak);
  // Besides the edge, a knight cut off from its king pays: king on h8 and knight on e5 give 100 +
  // 40 = 140.
  Value r = PushToEdges[bk] + PushAway[distance(bk, square_of(pos, weak, KNIGHT))];
  return side_to_move_view(pos, strong, r);
}

Value EvaluateKQKP(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square winner = king_square(pos, strong), loser = king_square(pos, weak);
  const Square p = square_of(pos, weak, PAWN);
  Value r = PushClose[distance(winner, loser)];
  // A rook or bishop pawn on the seventh with its king beside it holds.
  const Bitboard drawish_files = FileBB[FILE_A] | FileBB[FILE_C] | FileBB[FILE_F] | FileBB[FILE_H];
  // In the drawish case only the king-distance bonus of at most 100 remains; any one failed
  // condition adds 2648 - 248 = 2400.
  if (relative_rank_s(weak, p) != RANK_7 || distance(loser, p) != 1 ||
      !(drawish_files & SquareBB[p]))
    r += QUEEN_VALUE_EG - PAWN_VALUE_EG;
  return side_to_move_view(pos, strong, r);
}

Value EvaluateKQKR(const Pos *pos, Color strong) {
  const Square winner = king_square(pos, strong), loser = king_square(pos, strong ^ 1);
  // The base is 2648 - 1371 = 1277, and the two bonuses steer towards a cornered king with the
  // strong king close by.
  Value r =
      QUEEN_VALUE_EG - ROOK_VALUE_EG + PushToEdges[loser] + PushClose[distance(winner, loser)];
  return side_to_move_view(pos, strong, r);
}

// The arguments are unused but keep the signature shared by the routine table.
Value EvaluateKNNK(const Pos *, Color) { return VALUE_DRAW; }

// --- scaling routines ---------------------------------------------------------

Value ScaleKBPsK(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  // There must be at least one strong pawn, as lsb needs a non-empty set. The file of that one
  // pawn stands for the rest, and both cases below first test that no pawn lies off it.
  const Bitboard pawns = pieces_cp(pos, strong, PAWN);
  const int pawns_file = file_of(lsb(pawns));
  const Square bishop = square_of(pos, strong, BISHOP);
  const Square weak_king = king_square(pos, weak);

  // Rook pawns with the wrong bishop and the defending king in the corner.
  if ((pawns_file == FILE_A || pawns_file == FILE_H) && !(pawns & ~FileBB[pawns_file])) {
    const Square queening = relative_square(strong, make_square(pawns_file, RANK_8));
    // For white h pawns and a light-squared bishop, h8 is out of the bishop's reach, so a king on
    // g7, g8, h7 or h8 holds.
    if (opposite_colors(queening, bishop) && distance(queening, weak_king) <= 1)
      return SCALE_FACTOR_DRAW;
  }

  // All pawns on the b or g file, a weak pawn blocked on its second rank.
  if ((pawns_file == FILE_B || pawns_file == FILE_G) &&
      !(pieces_p(pos, PAWN) & ~FileBB[pawns_file]) && non_pawn_material_c(pos, weak) == 0 &&
      pieces_cp(pos, weak, PAWN)) {
    const Square w = backmost_sq(weak, pieces_cp(pos, weak, PAWN));
    // The weak pawn must still be on its own second rank with a strong pawn directly in front,
    // such as b7 against b6. A bishop able to reach w spoils the draw when there is more than one
    // strong pawn.
    if (relative_rank_s(strong, w) == RANK_7 && (pawns & SquareBB[w + pawn_push(weak)]) &&
        (opposite_colors(bishop, w) || piece_count_cp(pos, strong, PAWN) == 1)) {
      const int strong_dist = distance(w, king_square(pos, strong));
      const int weak_dist = distance(w, weak_king);
      // The weak king must be on its first two ranks, within two squares of its pawn, and no
      // further from it than the strong king.
      if (relative_rank_s(strong, weak_king) >= RANK_7 && weak_dist <= 2 &&
          weak_dist <= strong_dist)
        return SCALE_FACTOR_DRAW;
    }
  }
  return SCALE_FACTOR_NONE;
}

// attacks_pawn taken from the rook's square with the strong colour gives the squares from which a
// weak pawn guards it. Black with king g8, pawn g7 and rook f6 fits while the white king is no
// further than the fifth rank.
Value ScaleKQKRPs(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square ksq = king_square(pos, weak);
  const Square rsq = square_of(pos, weak, ROOK);
  // A rook on the third rank guarded by a pawn next to the king: a fortress.
  if (relative_rank_s(weak, ksq) <= RANK_2 &&
      relative_rank_s(weak, king_square(pos, strong)) >= RANK_4 &&
      relative_rank_s(weak, rsq) == RANK_3 &&
      (pieces_cp(pos, weak, PAWN) & attacks_king(ksq) & attacks_pawn(strong, rsq)))
    return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

Value ScaleKRPKR(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  // After normalize the pawn is white and on files a to d, so plain square comparisons work: wk <=
  // SQ_H5 means the fifth rank or lower.
  const Square wk = normalize(pos, strong, king_square(pos, strong));
  const Square bk = normalize(pos, strong, king_square(pos, weak));
  const Square wr = normalize(pos, strong, square_of(pos, strong, ROOK));
  const Square wp = normalize(pos, strong, square_of(pos, strong, PAWN));
  const Square br = normalize(pos, strong, square_of(pos, weak, ROOK));
  const int f = file_of(wp), r = rank_of(wp);
  const Square q = make_square(f, RANK_8);
  const Square wp_up = step_up(WHITE, wp);
  // One when the strong side is to move; it stands for a free king step in the distance tests. The
  // tests run in order and the first match decides, so the drawing patterns take precedence over
  // the winning ones. A b5 pawn with its king two squares from b8 can reach 128 - 8 * 3 - 2 * 2 =
  // 100.
  const int tempo = stm(pos) == strong;

  // Third-rank defence with the king on the queening square.
  if (r <= RANK_5 && distance(bk, q) <= 1 && wk <= SQ_H5 &&
      (rank_of(br) == RANK_6 || (r <= RANK_3 && rank_of(wr) != RANK_6)))
    return SCALE_FACTOR_DRAW;
  // Checks from behind once the pawn is on the sixth.
  if (r == RANK_6 && distance(bk, q) <= 1 && rank_of(wk) + tempo <= RANK_6 &&
      (rank_of(br) == RANK_1 || (!tempo && distance_f(br, wp) >= 3)))
    return SCALE_FACTOR_DRAW;
  // With the weak king on the queening square and its rook on the first rank, the draw fails only
  // if the strong side is to move with its king next to the pawn.
  if (r >= RANK_6 && bk == q && rank_of(br) == RANK_1 && (!tempo || distance(wk, wp) >= 2))
    return SCALE_FACTOR_DRAW;
  // a7 pawn with the rook in front of it and the king on g7/h7.
  if (wp == SQ_A7 && wr == SQ_A8 && (bk == SQ_H7 || bk == SQ_G7) && file_of(br) == FILE_A &&
      (rank_of(br) <= RANK_3 || file_of(wk) >= FILE_D || rank_of(wk) <= RANK_5))
    return SCALE_FACTOR_DRAW;
  // The defending king blocks the pawn and the attacker is too far away.
  if (r <= RANK_5 && bk == wp + 8 && distance(wk, wp) - tempo >= 2 && distance(wk, br) - tempo >= 2)
    return SCALE_FACTOR_DRAW;
  // Seventh-rank pawn backed by its rook, attacking king closer.
  if (r == RANK_7 && f != FILE_A && file_of(wr) == f && wr != q &&
      distance(wk, q) < distance(bk, q) - 2 + tempo && distance(wk, q) < distance(bk, wr) + tempo)
    return SCALE_FACTOR_MAX - 2 * distance(wk, q);
  // The same further back.
  if (f != FILE_A && file_of(wr) == f && wr < wp && distance(wk, q) < distance(bk, q) - 2 + tempo &&
      distance(wk, wp_up) < distance(bk, wp_up) - 2 + tempo &&
      (distance(bk, wr) + tempo >= 3 || (distance(wk, q) < distance(bk, wr) + tempo &&
                                         distance(wk, wp_up) < distance(bk, wr) + tempo)))
    return SCALE_FACTOR_MAX - 8 * distance(wp, q) - 2 * distance(wk, q);
  // The defending king somewhere in front of a pawn that is not far advanced.
  if (r <= RANK_4 && bk > wp) {
    // On the same file a larger square number means the king is directly ahead, which leaves 10 of
    // the normal 64.
    if (file_of(bk) == f) return 10;
    // The factor falls as the kings move apart: 18 at distance 3, 10 at distance 7.
    if (distance_f(bk, wp) == 1 && distance(wk, bk) > 2) return 24 - 2 * distance(wk, bk);
  }
  return SCALE_FACTOR_NONE;
}

Value ScaleKRPKB(const Pos *pos, Color strong) {
  // Only endings with a pawn on the a or h file are judged.
  if (!(pieces_p(pos, PAWN) & (FileABB | FileHBB))) return SCALE_FACTOR_NONE;
  const Color weak = strong ^ 1;
  const Square ksq = king_square(pos, weak);
  const Square bsq = square_of(pos, weak, BISHOP);
  const Square psq = square_of(pos, strong, PAWN);
  const int rk = relative_rank_s(strong, psq);
  const int push = pawn_push(strong);

  // Fifth rank, bishop on the pawn's colour: a fortress may be near.
  if (rk == RANK_5) {
    if (opposite_colors(bsq, psq)) return SCALE_FACTOR_NONE;
    // From the fifth rank three steps lead to the queening square; the sixth-rank case below uses
    // two.
    const int d = distance(psq + 3 * push, ksq);
    // A weak king within two squares of the corner gives 24, unless it sits in the corner with the
    // strong king two squares straight in front: pawn h5 and kings h8 and h6 give 48.
    if (d <= 2 && !(d == 0 && ksq == king_square(pos, strong) + 2 * push)) return 24;
    return 48;
  }
  // Sixth rank: bishop controls the square in front from afar, king near.
  if (rk == RANK_6 && distance(psq + 2 * push, ksq) <= 1 &&
      (PseudoAttacks[BISHOP][bsq] & SquareBB[psq + push]) && distance_f(bsq, psq) >= 2)
    return 8;
  return SCALE_FACTOR_NONE;
}

Value ScaleKBPPKB(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square wb = square_of(pos, strong, BISHOP);
  const Square bb = square_of(pos, weak, BISHOP);
  // With bishops on the same colour the weak king's blocking squares can be contested, so no
  // verdict is given.
  if (!opposite_colors(wb, bb)) return SCALE_FACTOR_NONE;

  const Square ksq = king_square(pos, weak);
  const Square p1 = piece_squares(pos, make_piece(strong, PAWN))[0];
  const Square p2 = piece_squares(pos, make_piece(strong, PAWN))[1];
  // The piece list is in no rank order, so the pawns are sorted here. For level pawns the second
  // entry becomes front.
  const bool first_ahead = relative_rank_s(strong, p1) > relative_rank_s(strong, p2);
  const Square front = first_ahead ? p1 : p2, other = first_ahead ? p2 : p1;
  if (relative_rank_s(strong, front) == RANK_8) return SCALE_FACTOR_NONE;  // malformed input
  // The two squares the defence must hold. White pawns on e5 and d4 give e6 and d5. For level
  // pawns block2 is the other pawn's own square, so the king cannot be there.
  const Square block1 = front + pawn_push(strong);
  const Square block2 = make_square(file_of(other), rank_of(front));

  switch (distance_f(p1, p2)) {
  case 0:
    // Same file: the king firmly holds a square in front of the pawns.
    if (file_of(ksq) == file_of(block1) &&
        relative_rank_s(strong, ksq) >= relative_rank_s(strong, block1) && opposite_colors(ksq, wb))
      return SCALE_FACTOR_DRAW;
    return SCALE_FACTOR_NONE;
  case 1: {
    const Bitboard occ = pieces(pos);
    // The king stands where the strong bishop cannot attack it, while its own bishop holds the
    // other square, unless the pawns are two or more ranks apart.
    if (ksq == block1 && opposite_colors(ksq, wb) &&
        (bb == block2 || (attacks_bishop(block2, occ) & SquareBB[bb]) || distance_r(p1, p2) >= 2))
      return SCALE_FACTOR_DRAW;
    // The same defence with king and bishop in exchanged roles, but without the exception for
    // pawns far apart.
    if (ksq == block2 && opposite_colors(ksq, wb) &&
        (bb == block1 || (attacks_bishop(block1, occ) & SquareBB[bb])))
      return SCALE_FACTOR_DRAW;
    return SCALE_FACTOR_NONE;
  }
  // Pawns two or more files apart cannot be held by one blockade pattern, so they are left
  // unjudged.
  default: return SCALE_FACTOR_NONE;
  }
}

Value ScaleKBPKB(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square psq = square_of(pos, strong, PAWN);
  const Square sb = square_of(pos, strong, BISHOP);
  const Square wb = square_of(pos, weak, BISHOP);
  // Here and in the next three routines wk is the weak king, whereas in ScaleKRPKR and ScaleKPKP
  // it is the strong one.
  const Square wk = king_square(pos, weak);

  // The defending king blocks the pawn and cannot be driven away.
  if (file_of(wk) == file_of(psq) && relative_rank_s(strong, psq) < relative_rank_s(strong, wk) &&
      (opposite_colors(wk, sb) || relative_rank_s(strong, wk) <= RANK_6))
    return SCALE_FACTOR_DRAW;

  if (opposite_colors(sb, wb)) {
    if (relative_rank_s(strong, psq) <= RANK_5) return SCALE_FACTOR_DRAW;
    const Bitboard path = ForwardBB[strong][psq];
    // Catches kings the first test let pass: pawn e6, king e8 and a light-squared strong bishop is
    // still a draw when the weak bishop is dark-squared.
    if (path & SquareBB[wk]) return SCALE_FACTOR_DRAW;
    // The distance keeps the bishop from being counted when it stands right by the pawn.
    if ((attacks_bishop(wb, pieces(pos)) & path) && distance(wb, psq) >= 3)
      return SCALE_FACTOR_DRAW;
  }
  return SCALE_FACTOR_NONE;
}

// Uses the king blockade test of ScaleKBPKB alone; the knight's place has no influence.
Value ScaleKBPKN(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square psq = square_of(pos, strong, PAWN);
  const Square sb = square_of(pos, strong, BISHOP);
  const Square wk = king_square(pos, weak);
  if (file_of(wk) == file_of(psq) && relative_rank_s(strong, psq) < relative_rank_s(strong, wk) &&
      (opposite_colors(wk, sb) || relative_rank_s(strong, wk) <= RANK_6))
    return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

Value ScaleKNPK(const Pos *pos, Color strong) {
  const Square psq = normalize(pos, strong, square_of(pos, strong, PAWN));
  const Square wk = normalize(pos, strong, king_square(pos, strong ^ 1));
  // After normalize one corner covers all four: the weak king on a8, b8 or b7 holds against a pawn
  // on a7.
  if (psq == SQ_A7 && distance(SQ_A8, wk) <= 1) return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

// If the weak bishop covers a square on the pawn's path, the king's distance itself is the factor:
// 1 to 7 out of 64, so a nearby king means almost a dead draw.
Value ScaleKNPKB(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square psq = square_of(pos, strong, PAWN);
  // The king has to come close so the knight cannot block the bishop.
  if (ForwardBB[strong][psq] & attacks_bishop(square_of(pos, weak, BISHOP), pieces(pos)))
    return distance(king_square(pos, weak), psq);
  return SCALE_FACTOR_NONE;
}

Value ScaleKRPPKRP(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square p1 = piece_squares(pos, make_piece(strong, PAWN))[0];
  const Square p2 = piece_squares(pos, make_piece(strong, PAWN))[1];
  const Square wk = king_square(pos, weak);
  if (pawn_passed(pos, strong, p1) || pawn_passed(pos, strong, p2)) return SCALE_FACTOR_NONE;

  // The king must be beyond the more advanced pawn and within one file of both. White pawns on e4
  // and d3 with the king on e6 give index 3 and a factor of 14.
  const int r1 = relative_rank_s(strong, p1), r2 = relative_rank_s(strong, p2);
  const int r = r1 > r2 ? r1 : r2;
  if (distance_f(wk, p1) <= 1 && distance_f(wk, p2) <= 1 && relative_rank_s(strong, wk) > r)
    return KRPPKRPScaleFactors[r];
  return SCALE_FACTOR_NONE;
}

Value ScaleKPsK(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square ksq = king_square(pos, weak);
  // Needs at least one pawn for lsb. The InFrontBB test asks that no pawn has got past the king,
  // and the file test that all stand on the a file or all on the h file, so any one pawn gives the
  // file.
  const Bitboard pawns = pieces_cp(pos, strong, PAWN);
  // Rook pawns ahead of the defending king that sits on or next to their file.
  if (!(pawns & ~InFrontBB[weak][rank_of(ksq)]) && !((pawns & ~FileABB) && (pawns & ~FileHBB)) &&
      distance_f(ksq, lsb(pawns)) <= 1)
    return SCALE_FACTOR_DRAW;
  return SCALE_FACTOR_NONE;
}

Value ScaleKPKP(const Pos *pos, Color strong) {
  const Color weak = strong ^ 1;
  const Square wk = normalize(pos, strong, king_square(pos, strong));
  const Square bk = normalize(pos, strong, king_square(pos, weak));
  const Square p = normalize(pos, strong, square_of(pos, strong, PAWN));
  // The weak pawn is not part of the probe. A win found without it therefore gives no verdict,
  // while a draw is taken over as it is.
  const Color us = strong == stm(pos) ? WHITE : BLACK;
  // An advanced pawn other than a rook pawn is too dangerous to judge.
  if (rank_of(p) >= RANK_5 && file_of(p) != FILE_A) return SCALE_FACTOR_NONE;
  // Drawn even without the defender's pawn: at least a draw with it.
  return bitbases_probe(wk, p, bk, us) ? SCALE_FACTOR_NONE : SCALE_FACTOR_DRAW;
}
