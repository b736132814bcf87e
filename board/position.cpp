// Position set-up from FEN, FEN output, keys and check information.
#include "board/position.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "board/psqt.h"

// Turns FEN text into a position and back, and owns the hash keys that identify positions.
// zobrist_init and bitboards_init must run first, since parsing looks up attacks and hashes what
// it has read. pos_set is lenient: it drops or clamps what does not fit and reports nothing.
// fen_invalid_reason is the strict counterpart, checking the text and then parsing it into a
// scratch position. keys_from_scratch gives pos_set its starting values and lets pos_is_ok verify
// the increments made by do_move and undo_move.
Zobrist zob;

// Largest full-move number whose game ply fits the 16-bit counter.
enum { MAX_FULLMOVE = 32768 };

// Indexed by piece code. The material key is the sum of count times entry, so it depends on which
// pieces are present and not on where they stand, and a capture or promotion just adds or
// subtracts entries.
const Key mat_key[16] = {0,
                         0x5ced000000000101ULL,
                         0xe173000000001001ULL,
                         0xd64d000000010001ULL,
                         0xab88000000100001ULL,
                         0x680b000001000001ULL,
                         0x0000000000000001ULL,
                         0,
                         0,
                         0xf219000010000001ULL,
                         0xbb14000100000001ULL,
                         0x58df001000000001ULL,
                         0xa15f010000000001ULL,
                         0x7c94100000000001ULL,
                         0x0000000000000001ULL,
                         0};

// The position of a letter is its piece code: n is at index 10, Black's 8 plus 2 for a knight. The
// blanks at 0, 7 and 8 fill codes that name no piece.
const char PieceToChar[17] = " PNBRQK  pnbrqk";
const char *const StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

void zobrist_init(void) {
  memset(&zob, 0, sizeof(zob));  // idempotent: the castling draws test for empty entries
  // The fixed seed makes the keys identical in every run. They depend on the order of the draws,
  // so inserting one changes all keys drawn after it.
  uint64_t seed = 1070372;
  for (Color c = WHITE; c <= BLACK; c++)
    for (PieceType pt = PAWN; pt <= KING; pt++)
      for (Square s = 0; s < 64; s++) zob.piece_square[make_piece(c, pt)][s] = prng_rand(&seed);
  for (int f = 0; f < 8; f++) zob.enpassant[f] = prng_rand(&seed);
  zob.castling[0] = 0;
  for (int cr = 1; cr < 16; cr++) {
    Key k = 0;
    for (int b = cr; b; b &= b - 1) {
      int bit = b & -b;
      // A single right gets its own random key on first use, and a combination is the xor of its
      // parts: entry 3 is entry 1 xor entry 2. do_move depends on this to remove rights from the
      // key.
      if (!zob.castling[bit]) zob.castling[bit] = prng_rand(&seed);
      k ^= zob.castling[bit];
    }
    zob.castling[cr] = k;
  }
  zob.side = prng_rand(&seed);
  zob.no_pawns = prng_rand(&seed);
}

// Needs the pieces to be placed already. A right that the board does not support is ignored
// without notice.
static void set_castling_right(Pos *pos, Color c, Square rook_sq) {
  Square k = king_square(pos, c);
  // A right needs the king and that rook on the colour's back rank.
  if (k == SQ_NONE || relative_rank_s(c, k) != RANK_1 || relative_rank_s(c, rook_sq) != RANK_1 ||
      pos->board[rook_sq] != make_piece(c, ROOK))
    return;
  bool queen_side = rook_sq < k;
  // White's king and queen side are bits 1 and 2, Black's are 4 and 8; for Black's queen side the
  // shift is 2 * 1 + 1 = 3, giving 8. Judging the side by rook against king also works for
  // Chess960 set-ups.
  int right = 1 << (2 * c + (queen_side ? 1 : 0));
  if (pos->state->castling_rights & right) return;
  pos->state->castling_rights |= right;
  // The king's square gathers the rights of both sides, so one king move loses both, while a
  // rook's square carries just its own.
  pos->castling_rights_mask[k] |= right;
  pos->castling_rights_mask[rook_sq] |= right;
  pos->castling_rook_square[right] = (uint8_t)rook_sq;

  Square kto = relative_square(c, queen_side ? SQ_C1 : SQ_G1);
  Square rto = relative_square(c, queen_side ? SQ_D1 : SQ_F1);
  Bitboard path = 0;
  for (Square s = rook_sq < rto ? rook_sq : rto; s <= (rook_sq > rto ? rook_sq : rto); s++)
    path |= SquareBB[s];
  for (Square s = k < kto ? k : kto; s <= (k > kto ? k : kto); s++) path |= SquareBB[s];
  // What must be empty are the squares either piece crosses or lands on, not counting the two
  // themselves. For White's usual queen side, a1-d1 and c1-e1 without a1 and e1 leave b1, c1 and
  // d1.
  pos->castling_path[right] = path & ~(SquareBB[k] | SquareBB[rook_sq]);
}

// Keys, scores and material of the board from scratch, with the en-passant
// square and castling rights of st, written into out.
static void keys_from_scratch(const Pos *pos, const State *st, State *out) {
  // A position without pawns thus has the pawn key no_pawns rather than 0.
  Key key = 0, pawn_key = zob.no_pawns;
  Score psq = 0;
  for (Bitboard b = pieces(pos); b;) {
    Square s = pop_lsb(&b);
    Piece pc = piece_on(pos, s);
    key ^= zob.piece_square[pc][s];
    // Wrapping sum: text that skipped validation may pile up more material
    // than a packed score holds.
    psq = (Score)((uint32_t)psq + (uint32_t)psqt[pc][s]);
    if (type_of_p(pc) == PAWN) pawn_key ^= zob.piece_square[pc][s];
  }
  if (st->ep_square) key ^= zob.enpassant[file_of(st->ep_square)];
  if (stm(pos) == BLACK) key ^= zob.side;
  key ^= zob.castling[st->castling_rights];
  Key mk = 0;
  uint32_t npm = 0;
  for (int pc = 0; pc < 16; pc++) {
    mk += (Key)piece_count_of(pos, pc) * mat_key[pc];
    npm += (uint32_t)piece_count_of(pos, pc) * NonPawnPieceValue[pc];
  }
  // pos_set passes one State as both st and out. That works because the fields written here are
  // not among those read above.
  out->key = key;
  out->pawn_key = pawn_key;
  out->psq = psq;
  out->material_key = mk;
  out->non_pawn_material_both = npm;
}

// The slot below root receives the start of the move buffer, so root must be at least 1 and less
// than size.
void pos_setup(Pos *pos, State *stack, size_t size, size_t root, ExtMove *buffer, const char *fen,
               int chess960) {
  memset((void *)stack, 0, size * sizeof(State));
  pos->state = stack + root;
  stack[root - 1].end_moves = buffer;
  pos_set(pos, fen, chess960);
}

void pos_set(Pos *pos, const char *fen, int chess960) {
  // Saved because the next line overwrites the whole Pos, including the pointer to the State that
  // the caller supplied.
  State *st = pos->state;
  *pos = Pos{};
  pos->state = st;
  memset((void *)st, 0, STATE_COPY_SIZE);
  memset(pos->piece_list, SQ_NONE, sizeof(pos->piece_list));
  // Each code owns 16 list slots, and its counter starts at the first of them. The low four bits
  // are then the number of pieces, which is why placing stops at 15: one more would carry into the
  // next code's block.
  for (int i = 0; i < 16; i++) pos->piece_count[i] = (uint8_t)(16 * i);

  const char *p = fen;
  while (*p == ' ' || *p == '\t') p++;
  // Ranks are read from the top. After the eight files of rank 8 sq is 64, and a slash takes it
  // back 16 to 48, which is a7.
  int sq = SQ_A8;
  for (; *p && *p != ' '; p++) {
    char ch = *p;
    if (ch >= '0' && ch <= '9')
      sq += ch - '0';
    else if (ch == '/')
      sq -= 16;
    else {
      const char *f = ch ? strchr(PieceToChar, ch) : nullptr;
      int idx = f ? (int)(f - PieceToChar) : 0;
      if (idx >= 1 && idx <= 14 && idx != 7 && idx != 8) {
        // Text that runs off the board is dropped rather than written out of range.
        if (sq >= 0 && sq < 64 && !pos->board[sq] && (pos->piece_count[idx] & 15) < 15)
          put_piece(pos, idx, sq);
        // Advances even when the piece was dropped, so the following letters keep their squares.
        sq++;
      }
    }
  }

  if (*p == ' ') p++;
  // Anything other than w means Black, including text that has already ended. The two guarded
  // steps after it keep p from passing the terminator.
  pos->side_to_move = *p == 'w' ? WHITE : BLACK;
  if (*p) p++;
  if (*p) p++;

  for (; *p && !isspace((unsigned char)*p); p++) {
    char ch = *p;
    Color c = islower((unsigned char)ch) ? BLACK : WHITE;
    char up = (char)toupper((unsigned char)ch);
    Square rsq = SQ_NONE;
    Piece rook = make_piece(c, ROOK);
    if (up == 'K') {
      // K takes the rook nearest the h-file and Q below the one nearest the a-file: with rooks on
      // f1 and h1, K means h1. A letter from A to H names the rook's file directly, and a dash
      // matches nothing.
      for (Square s = relative_square(c, SQ_H1); s >= relative_square(c, SQ_A1); s--)
        if (pos->board[s] == rook) {
          rsq = s;
          break;
        }
    } else if (up == 'Q') {
      for (Square s = relative_square(c, SQ_A1); s <= relative_square(c, SQ_H1); s++)
        if (pos->board[s] == rook) {
          rsq = s;
          break;
        }
    } else if (up >= 'A' && up <= 'H')
      rsq = relative_square(c, make_square(up - 'A', RANK_1));
    if (rsq != SQ_NONE) set_castling_right(pos, c, rsq);
  }

  if (*p) p++;
  if (p[0] >= 'a' && p[0] <= 'h' && (p[1] == '3' || p[1] == '6')) {
    Square ep = make_square(p[0] - 'a', p[1] - '1');
    Color us = stm(pos), them = us ^ 1;
    // Only a square a double step just passed over, with the pawn in front of it.
    bool plausible = relative_rank_s(us, ep) == RANK_6 && !pos->board[ep] &&
                     !pos->board[ep + pawn_push(us)] &&
                     pos->board[ep - pawn_push(us)] == make_piece(them, PAWN);
    // The same condition do_move applies, so a position reached by moves and one read from text
    // get equal keys.
    if (plausible && (attackers_to(pos, ep) & pieces_cp(pos, us, PAWN)))
      st->ep_square = (uint8_t)ep;
  }
  if (p[0] && p[1])
    p += 2;
  else
    p += strlen(p);

  // Counters beyond what the state holds are clamped, not wrapped.
  char *end;
  // strtol skips leading blanks and returns 0 when no digits follow, so missing counters read as
  // 0.
  long hm = strtol(p, &end, 10);
  st->halfmove_clock = (uint8_t)std::clamp<long>(hm, 0, UINT8_MAX);
  p = end;
  long fm = std::clamp<long>(strtol(p, &end, 10), 0, MAX_FULLMOVE);
  // Move 10 gives ply 18 with White to move and 19 with Black. The largest allowed move number
  // gives 65534, plus 1 for Black, which just fits 16 bits.
  pos->game_ply = (uint16_t)(fm >= 2 ? 2 * (fm - 1) : 0);
  pos->game_ply += stm(pos) == BLACK;

  pos->chess960 = (uint8_t)(chess960 != 0);

  // State from scratch.
  st->checkers = king_square(pos, stm(pos)) != SQ_NONE
                     ? attackers_to(pos, king_square(pos, stm(pos))) & pieces_c(pos, stm(pos) ^ 1)
                     : 0;
  if (king_square(pos, WHITE) != SQ_NONE && king_square(pos, BLACK) != SQ_NONE)
    pos_set_check_info(pos);
  // Comes after the en-passant square and the castling rights are settled, because both enter the
  // key.
  keys_from_scratch(pos, st, st);
  st->reversible_plies = 0;
  st->captured_piece = 0;
}

static char square_file_char(Square s) { return (char)('a' + file_of(s)); }
static char square_rank_char(Square s) { return (char)('1' + rank_of(s)); }

int pos_fen(const Pos *pos, char *buf) {
  char *p = buf;
  for (int r = RANK_8; r >= RANK_1; r--) {
    for (int f = FILE_A; f <= FILE_H; f++) {
      int empty = 0;
      // Moves the outer loop's own file counter over a run of empty squares. If the run reaches
      // the edge, f is past FILE_H and no piece letter follows.
      for (; f <= FILE_H && !pos->board[make_square(f, r)]; f++) empty++;
      if (empty) *p++ = (char)('0' + empty);
      if (f <= FILE_H) *p++ = PieceToChar[pos->board[make_square(f, r)]];
    }
    if (r > RANK_1) *p++ = '/';
  }
  *p++ = ' ';
  *p++ = stm(pos) == WHITE ? 'w' : 'b';
  *p++ = ' ';
  int cr = pos->state->castling_rights;
  static const char letters[4] = {'K', 'Q', 'k', 'q'};
  for (int i = 0; i < 4; i++) {
    int right = 1 << i;
    if (!(cr & right)) continue;
    // Chess960 names the rook's file instead of a side, in upper case for the first two rights,
    // which are White's.
    if (pos->chess960) {
      char ch = square_file_char(pos->castling_rook_square[right]);
      *p++ = i < 2 ? (char)toupper((unsigned char)ch) : ch;
    } else
      *p++ = letters[i];
  }
  if (!cr) *p++ = '-';
  *p++ = ' ';
  if (pos->state->ep_square) {
    *p++ = square_file_char(pos->state->ep_square);
    *p++ = square_rank_char(pos->state->ep_square);
  } else
    *p++ = '-';
  // Undoes the ply formula of pos_set: ply 19 with Black to move gives 18 / 2 + 1 = 10.
  int n = sprintf(p, " %d %d", pos->state->halfmove_clock,
                  (pos->game_ply - (stm(pos) == BLACK)) / 2 + 1);
  return n;
}

// Returns nullptr for acceptable text, otherwise a constant message for the first problem met,
// which nobody has to free. The text is checked before the trial parse because pos_set would
// silently repair or drop what is wrong.
const char *fen_invalid_reason(const char *fen, int chess960) {
  if (strlen(fen) > 127) return "text too long";
  const char *p = fen;
  while (*p == ' ') p++;
  int rank = 7, file = 0;
  int kings[2] = {0, 0}, pawns[2] = {0, 0}, total[2] = {0, 0};
  int count[16] = {0};
  for (; *p && *p != ' '; p++) {
    char ch = *p;
    if (ch == '/') {
      // A rank must be exactly full when its slash arrives; the last rank has no slash and is
      // checked after the loop.
      if (file != 8) return "a rank does not hold 8 files";
      if (--rank < 0) return "more than 8 ranks";
      file = 0;
    } else if (ch >= '1' && ch <= '8') {
      file += ch - '0';
      if (file > 8) return "a rank does not hold 8 files";
    } else {
      const char *f = strchr(PieceToChar, ch);
      int idx = f && ch != ' ' ? (int)(f - PieceToChar) : 0;
      if (idx < 1 || idx > 14 || idx == 7 || idx == 8) return "unknown piece letter";
      if (file >= 8) return "a rank does not hold 8 files";
      Color c = color_of(idx);
      total[c]++;
      count[idx]++;
      if (type_of_p(idx) == KING) kings[c]++;
      if (type_of_p(idx) == PAWN) {
        pawns[c]++;
        if (rank == 0 || rank == 7) return "pawn on the first or last rank";
      }
      file++;
    }
  }
  if (rank != 0 || file != 8) return "the board does not hold 8 ranks of 8 files";
  if (kings[WHITE] != 1 || kings[BLACK] != 1) return "each side needs exactly one king";
  if (pawns[WHITE] > 8 || pawns[BLACK] > 8) return "more than 8 pawns for one side";
  if (total[WHITE] > 16 || total[BLACK] > 16) return "more than 16 pieces for one side";
  // Pieces beyond the initial set can only be promoted pawns.
  for (Color c = WHITE; c <= BLACK; c++) {
    const int base = 8 * c;
    // Two queens and three knights, for example, need 1 + 1 = 2 promotions, so that side may have
    // at most 6 pawns left.
    const int promoted =
        std::max(0, count[base + QUEEN] - 1) + std::max(0, count[base + ROOK] - 2) +
        std::max(0, count[base + BISHOP] - 2) + std::max(0, count[base + KNIGHT] - 2);
    if (promoted > 8 - pawns[c]) return "more promoted pieces than missing pawns";
  }
  // One blank, then the side letter standing alone, as the parser reads it.
  if (*p != ' ' || (p[1] != 'w' && p[1] != 'b') || (p[2] && p[2] != ' '))
    return "side to move must be w or b";
  // Past the side, castling and en-passant fields: the two move counters.
  const char *q = p + 2;
  // The fields are castling, en passant and the two counters. A dash is normal in the first two,
  // so the sign test starts at the third. Fields absent at the end of the text pass, as the loops
  // stop at the terminator.
  for (int field = 0; field < 4; field++) {
    while (*q == ' ') q++;
    if (field >= 2 && *q == '-' && isdigit((unsigned char)q[1])) return "negative move counter";
    while (*q && *q != ' ') q++;
  }

  // The side not to move must not be in check.
  State st;
  Pos tmp;
  // pos_set keeps this pointer and writes through it, so it must be set even though the rest of
  // tmp starts out unset.
  tmp.state = &st;
  pos_set(&tmp, fen, chess960);
  Color them = stm(&tmp) ^ 1;
  if (king_square(&tmp, WHITE) == SQ_NONE || king_square(&tmp, BLACK) == SQ_NONE)
    return "each side needs exactly one king";
  if (attackers_to(&tmp, king_square(&tmp, them)) & pieces_c(&tmp, stm(&tmp)))
    return "the side not to move is in check";
  return nullptr;
}

// Checks that the bitboards, the board array and the piece lists describe the same pieces, then
// compares the incremental keys and scores with freshly computed ones. As do_move and undo_move
// assert it, a slip in their updates shows at the move that caused it in builds with asserts
// enabled.
bool pos_is_ok(const Pos *pos) {
  const State *st = pos->state;
  if (pos->by_color[WHITE] & pos->by_color[BLACK]) return false;
  if ((pos->by_color[WHITE] | pos->by_color[BLACK]) != pieces(pos)) return false;
  for (Square s = SQ_A1; s <= SQ_H8; s++) {
    const Piece pc = piece_on(pos, s);
    const bool occupied = (pieces(pos) & SquareBB[s]) != 0;
    if (occupied != (pc != 0)) return false;
    if (!pc) continue;
    if (!(pos->by_type[type_of_p(pc)] & pos->by_color[color_of(pc)] & SquareBB[s])) return false;
    // piece_index and piece_list must be inverse to each other, since remove_piece and move_piece
    // go from square to slot and write there.
    if (pos->piece_list[pos->piece_index[s]] != s) return false;
  }
  if (piece_count_of(pos, W_KING) != 1 || piece_count_of(pos, B_KING) != 1) return false;
  for (int pc = 0; pc < 16; pc++) {
    // Codes that name no piece are skipped, because by_type[0] holds all pieces and would not
    // match their empty lists.
    const bool real = type_of_p(pc) >= PAWN && type_of_p(pc) <= KING;
    if (real && popcount(pos->by_type[type_of_p(pc)] & pos->by_color[color_of(pc)]) !=
                    piece_count_of(pos, pc))
      return false;
  }
  // Left unset on purpose of the comparison below: keys_from_scratch writes all five fields that
  // are read from it.
  State fresh;
  keys_from_scratch(pos, st, &fresh);
  return fresh.key == st->key && fresh.pawn_key == st->pawn_key && fresh.psq == st->psq &&
         fresh.material_key == st->material_key &&
         fresh.non_pawn_material_both == st->non_pawn_material_both;
}
