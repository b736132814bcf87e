// The position record, its per-ply state records, Zobrist and material keys,
// FEN input and output, and the check information used by move generation.
#pragma once

#include <cstddef>
#include <cstring>

#include "board/bitboard.h"

struct Zobrist {
  Key piece_square[16][64];
  Key enpassant[8];
  Key castling[16];
  Key side;
  Key no_pawns;
};
extern Zobrist zob;
extern const Key mat_key[16];

// History cells are 16 bits: the updates keep them within +-32 x their divisor
// (moves/movepick.cpp), and the small tables stay in the caches.
typedef int16_t PieceToHistory[16][64];
typedef int16_t CounterMoveHistorySlice[16][64];
typedef CounterMoveHistorySlice CounterMoveHistory[16][64];
typedef uint16_t CounterMoveTable[16][64];  // moves fit 16 bits
typedef int16_t FromToHistory[2][4096];

// One entry of the state stack: undo information of a move plus the search's
// frame for that ply.
struct State {
  // Copied part: carried from ply to ply and into a search thread's history.
  Key pawn_key;
  Key material_key;
  Score psq;
  union {
    uint16_t non_pawn_material[2];
    uint32_t non_pawn_material_both;
  };
  uint8_t castling_rights;
  uint8_t reversible_plies;
  uint8_t halfmove_clock;
  uint8_t captured_piece;
  uint8_t ep_square;
  // The move that led here and the piece it moved, for the evaluation's
  // incremental update: 0 where no move led here (set up from FEN),
  // NULL_MOVE after a null move.
  uint8_t moved_piece;
  uint16_t last_move;
  Key key;
  Bitboard checkers;

  // Search fields.
  Move *pv;
  CounterMoveHistorySlice *cmh_slice;
  uint8_t ply;
  bool skip_early_pruning;
  Move current_move;
  Move excluded_move;
  Move killers[2];
  Value static_eval;
  int32_t stat_score;
  int32_t move_count;

  // Move picker fields.
  Move counter_move;
  Depth picker_depth;
  Move tt_move;
  Value see_threshold;
  uint8_t stage;
  uint8_t recapture_sq;
  ExtMove *cur_move;
  ExtMove *end_moves;
  ExtMove *end_bad_captures;

  // Check information.
  Bitboard blockers[2];
  Bitboard pinners[2];
  Bitboard check_squares[8];  // indexed by piece type; entries 0, KING and 7 stay empty
  Square their_king_square;
};

// Bytes of a state that are copied per move and into thread histories.
enum { STATE_COPY_SIZE = offsetof(State, pv) };
static_assert(STATE_COPY_SIZE == 48, "copied state part is twelve 32-bit words");

// The game history below the root hides the positions that had not occurred
// before in it by toggling this mark into their keys: the search's draw test
// never matches them, while a comparison that allows for the mark (the
// tablebase root ranking's repetition test) still sees every position.
constexpr Key HISTORY_KEY_MARK = 0x5D0C2A77E1B94F63ULL;

// The board: placement, side to move, castling geometry, game ply and the
// current state record. Everything a search thread adds lives in its own
// record (search/pool.h); handing a position to a thread is one assignment.
struct Pos {
  State *state;
  Bitboard by_type[7];
  Bitboard by_color[2];
  uint32_t side_to_move;
  uint8_t chess960;
  uint8_t board[64];
  uint8_t piece_count[16];
  uint8_t piece_list[256];
  uint8_t piece_index[64];
  uint8_t castling_rights_mask[64];
  uint8_t castling_rook_square[16];
  Bitboard castling_path[16];
  uint16_t game_ply;
};

extern const char PieceToChar[17];
extern const char *const StartFEN;

void zobrist_init(void);
void pos_set(Pos *pos, const char *fen, int chess960);
// A ready position for tests, tools and the front end: the stack of size
// records is zeroed, the record at root (at least 1) becomes the current
// one, and moves are generated from buffer on. fen must be valid.
void pos_setup(Pos *pos, State *stack, size_t size, size_t root, ExtMove *buffer, const char *fen,
               int chess960);
int pos_fen(const Pos *pos, char *buf);
// Whether the board, piece lists, counts, keys and scores agree;
// asserted after every move in builds with assertions.
bool pos_is_ok(const Pos *pos);

// Validates FEN text before pos_set: returns nullptr when the text describes a
// playable position, else a short reason.
const char *fen_invalid_reason(const char *fen, int chess960);

// --- inline queries -------------------------------------------------------

static inline Bitboard pieces(const Pos *pos) { return pos->by_type[0]; }
static inline Bitboard pieces_p(const Pos *pos, PieceType pt) { return pos->by_type[pt]; }
static inline Bitboard pieces_pp(const Pos *pos, PieceType a, PieceType b) {
  return pos->by_type[a] | pos->by_type[b];
}
static inline Bitboard pieces_c(const Pos *pos, Color c) { return pos->by_color[c]; }
static inline Bitboard pieces_cp(const Pos *pos, Color c, PieceType pt) {
  return pos->by_color[c] & pos->by_type[pt];
}
static inline Bitboard pieces_cpp(const Pos *pos, Color c, PieceType a, PieceType b) {
  return pos->by_color[c] & (pos->by_type[a] | pos->by_type[b]);
}
static inline Piece piece_on(const Pos *pos, Square s) { return pos->board[s]; }
static inline Piece moved_piece(const Pos *pos, Move m) { return pos->board[from_sq(m)]; }
static inline int piece_count_of(const Pos *pos, Piece pc) {
  return pos->piece_count[pc] - 16 * pc;
}
static inline int piece_count_cp(const Pos *pos, Color c, PieceType pt) {
  return piece_count_of(pos, make_piece(c, pt));
}
static inline const uint8_t *piece_squares(const Pos *pos, Piece pc) {
  return &pos->piece_list[16 * pc];
}
static inline Square king_square(const Pos *pos, Color c) {
  return pos->piece_list[16 * make_piece(c, KING)];
}
static inline Color stm(const Pos *pos) { return (Color)pos->side_to_move; }
static inline Bitboard checkers(const Pos *pos) { return pos->state->checkers; }
static inline Key pos_key(const Pos *pos) { return pos->state->key; }
static inline Key pos_material_key(const Pos *pos) { return pos->state->material_key; }
static inline Score pos_psq(const Pos *pos) { return pos->state->psq; }
static inline Value non_pawn_material_c(const Pos *pos, Color c) {
  return pos->state->non_pawn_material[c];
}
static inline Value non_pawn_material(const Pos *pos) {
  return pos->state->non_pawn_material[WHITE] + pos->state->non_pawn_material[BLACK];
}
static inline Square ep_square(const Pos *pos) { return pos->state->ep_square; }
static inline int castling_rights(const Pos *pos) { return pos->state->castling_rights; }
static inline bool can_castle_c(const Pos *pos, Color c) {
  return pos->state->castling_rights & ((WHITE_OO | WHITE_OOO) << (2 * c));
}
static inline bool castling_impeded(const Pos *pos, int right) {
  return pos->by_type[0] & pos->castling_path[right];
}
static inline Square castling_rook_square(const Pos *pos, int right) {
  return pos->castling_rook_square[right];
}
static inline int rule50_count(const Pos *pos) { return pos->state->halfmove_clock; }
static inline Bitboard pinned_pieces(const Pos *pos, Color c) {
  return pos->state->blockers[c] & pos->by_color[c];
}
static inline bool pawn_passed(const Pos *pos, Color c, Square s) {
  return !(pieces_cp(pos, c ^ 1, PAWN) & PassedPawnMask[c][s]);
}
static inline bool opposite_bishops(const Pos *pos) {
  return piece_count_of(pos, W_BISHOP) == 1 && piece_count_of(pos, B_BISHOP) == 1 &&
         opposite_colors(piece_squares(pos, W_BISHOP)[0], piece_squares(pos, B_BISHOP)[0]);
}

static inline Bitboard attackers_to_occ(const Pos *pos, Square s, Bitboard occ) {
  return (attacks_pawn(BLACK, s) & pieces_cp(pos, WHITE, PAWN)) |
         (attacks_pawn(WHITE, s) & pieces_cp(pos, BLACK, PAWN)) |
         (attacks_knight(s) & pieces_p(pos, KNIGHT)) |
         (attacks_rook(s, occ) & pieces_pp(pos, ROOK, QUEEN)) |
         (attacks_bishop(s, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
         (attacks_king(s) & pieces_p(pos, KING));
}
static inline Bitboard attackers_to(const Pos *pos, Square s) {
  return attackers_to_occ(pos, s, pos->by_type[0]);
}

// --- check information ----------------------------------------------------

// The pieces of either colour that alone stand between s and a slider of
// sliders; pinners gets the sliders whose blocker has the colour of s's piece.
static inline Bitboard slider_blockers(const Pos *pos, Bitboard sliders, Square s,
                                       Bitboard *pinners) {
  Bitboard result = 0;
  *pinners = 0;
  Bitboard snipers = ((PseudoAttacks[ROOK][s] & pieces_pp(pos, QUEEN, ROOK)) |
                      (PseudoAttacks[BISHOP][s] & pieces_pp(pos, QUEEN, BISHOP))) &
                     sliders;
  while (snipers) {
    Square sniper = pop_lsb(&snipers);
    Bitboard b = BetweenBB[s][sniper] & pieces(pos);
    if (b && !more_than_one(b)) {
      result |= b;
      if (b & pieces_c(pos, color_of(piece_on(pos, s)))) *pinners |= SquareBB[sniper];
    }
  }
  return result;
}

// Pinned pieces and discovered-check candidates of both kings, and the
// squares from which each piece type checks the king of the side not to move.
static inline void pos_set_check_info(Pos *pos) {
  State *st = pos->state;
  st->blockers[WHITE] =
      slider_blockers(pos, pieces_c(pos, BLACK), king_square(pos, WHITE), &st->pinners[WHITE]);
  st->blockers[BLACK] =
      slider_blockers(pos, pieces_c(pos, WHITE), king_square(pos, BLACK), &st->pinners[BLACK]);
  Square k = king_square(pos, stm(pos) ^ 1);
  st->their_king_square = k;
  st->check_squares[PAWN] = attacks_pawn(stm(pos) ^ 1, k);
  st->check_squares[KNIGHT] = attacks_knight(k);
  st->check_squares[BISHOP] = attacks_bishop(k, pieces(pos));
  st->check_squares[ROOK] = attacks_rook(k, pieces(pos));
  st->check_squares[QUEEN] = st->check_squares[BISHOP] | st->check_squares[ROOK];
  st->check_squares[KING] = 0;
}

// --- board edits ------------------------------------------------------------

// Adds pc on the empty square s, appending it to its piece list.
static inline void put_piece(Pos *pos, Piece pc, Square s) {
  Bitboard b = SquareBB[s];
  pos->by_type[0] ^= b;
  pos->by_type[type_of_p(pc)] ^= b;
  pos->by_color[color_of(pc)] ^= b;
  pos->board[s] = (uint8_t)pc;
  uint8_t slot = pos->piece_count[pc]++;
  pos->piece_list[slot] = (uint8_t)s;
  pos->piece_index[s] = slot;
}
