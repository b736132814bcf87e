// Core encodings shared by every subsystem: squares, pieces, moves, packed
// scores, search values and the few inline helpers that go with them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t Bitboard;
typedef uint64_t Key;
typedef uint32_t Move;
typedef int32_t Score;
typedef int32_t Value;
typedef int32_t Depth;
typedef int Square;
typedef int Color;
typedef int PieceType;
typedef int Piece;

enum { WHITE = 0, BLACK = 1 };
enum { NO_PIECE_TYPE = 0, PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6 };
// clang-format off
enum {
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING
};
// clang-format on

// clang-format off
enum {
  SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1,
  SQ_A2, SQ_B2, SQ_C2, SQ_D2, SQ_E2, SQ_F2, SQ_G2, SQ_H2,
  SQ_A3, SQ_B3, SQ_C3, SQ_D3, SQ_E3, SQ_F3, SQ_G3, SQ_H3,
  SQ_A4, SQ_B4, SQ_C4, SQ_D4, SQ_E4, SQ_F4, SQ_G4, SQ_H4,
  SQ_A5, SQ_B5, SQ_C5, SQ_D5, SQ_E5, SQ_F5, SQ_G5, SQ_H5,
  SQ_A6, SQ_B6, SQ_C6, SQ_D6, SQ_E6, SQ_F6, SQ_G6, SQ_H6,
  SQ_A7, SQ_B7, SQ_C7, SQ_D7, SQ_E7, SQ_F7, SQ_G7, SQ_H7,
  SQ_A8, SQ_B8, SQ_C8, SQ_D8, SQ_E8, SQ_F8, SQ_G8, SQ_H8,
  SQ_NONE = 64
};
// clang-format on

enum { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H };
enum { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8 };

// Castling rights bits.
// clang-format off
enum {
  WHITE_OO = 1, WHITE_OOO = 2, BLACK_OO = 4, BLACK_OOO = 8,
  ANY_CASTLING = 15
};
// clang-format on

// Move encoding: to in bits 0-5, from in 6-11, promotion piece - knight in
// 12-13, type in 14-15.
enum { NORMAL = 0, PROMOTION = 1 << 14, ENPASSANT = 2 << 14, CASTLING = 3 << 14 };
enum : Move { MOVE_NONE = 0, NULL_MOVE = 65 };

// Search values and piece values (plain ints so they mix with Value arithmetic).
constexpr Value VALUE_DRAW = 0;
constexpr Value KNOWN_WIN_VALUE = 10000;
constexpr Value MATE_VALUE = 32000;
constexpr Value INFINITE_VALUE = 32001;
constexpr Value NONE_VALUE = 32002;
constexpr Value PLY_LIMIT = 128;
constexpr Value MATE_IN_MAX_PLY = MATE_VALUE - 2 * PLY_LIMIT;
constexpr Value TB_WIN_VALUE = MATE_IN_MAX_PLY + PLY_LIMIT;
constexpr Value PAWN_VALUE_MG = 188;
constexpr Value PAWN_VALUE_EG = 248;
constexpr Value KNIGHT_VALUE_MG = 753;
constexpr Value KNIGHT_VALUE_EG = 832;
constexpr Value BISHOP_VALUE_MG = 814;
constexpr Value BISHOP_VALUE_EG = 890;
constexpr Value ROOK_VALUE_MG = 1285;
constexpr Value ROOK_VALUE_EG = 1371;
constexpr Value QUEEN_VALUE_MG = 2513;
constexpr Value QUEEN_VALUE_EG = 2648;

constexpr Depth QS_CHECKS_DEPTH = 0;
constexpr Depth QS_NO_CHECKS_DEPTH = -1;
constexpr Depth QS_RECAPTURES_DEPTH = -5;
constexpr Depth NONE_DEPTH = -6;
constexpr Depth MAX_DEPTH = PLY_LIMIT;

enum { NO_BOUND = 0, UPPER_BOUND = 1, LOWER_BOUND = 2, EXACT_BOUND = 3 };

enum { MG = 0, EG = 1 };
enum { PHASE_ENDGAME = 0, PHASE_MIDGAME = 128 };
enum {
  SCALE_FACTOR_DRAW = 0,
  SCALE_FACTOR_ONEPAWN = 48,
  SCALE_FACTOR_NORMAL = 64,
  SCALE_FACTOR_MAX = 128,
  SCALE_FACTOR_NONE = 255
};

enum { MAX_MOVES = 256 };
// Plies of game history kept behind a search's root for repetition
// detection: the fifty-move window, beyond which no position can repeat.
enum { HISTORY_PLIES = 100 };

struct ExtMove {
  Move move;
  int32_t value;
};

// Records owned by other subsystems, referenced from the position.
struct State;
struct Pos;
struct RootMoves;
struct PawnEntry;
struct MaterialEntry;
struct NnueAccumulator;
struct NnueRefreshCache;

// --- squares and pieces ---------------------------------------------------

static inline int file_of(Square s) { return s & 7; }
static inline int rank_of(Square s) { return s >> 3; }
static inline Square make_square(int f, int r) { return (r << 3) | f; }
static inline int relative_rank(Color c, int r) { return r ^ (c * 7); }
static inline int relative_rank_s(Color c, Square s) { return relative_rank(c, rank_of(s)); }
static inline Square relative_square(Color c, Square s) { return s ^ (c * 56); }
static inline int pawn_push(Color c) { return c == WHITE ? 8 : -8; }
static inline Piece make_piece(Color c, PieceType pt) { return (c << 3) + pt; }
static inline PieceType type_of_p(Piece p) { return p & 7; }
static inline Color color_of(Piece p) { return p >> 3; }
static inline int opposite_colors(Square s1, Square s2) {
  int s = s1 ^ s2;
  return ((s >> 3) ^ s) & 1;
}

// --- moves ------------------------------------------------------------------

static inline Square from_sq(Move m) { return (m >> 6) & 0x3f; }
static inline Square to_sq(Move m) { return m & 0x3f; }
static inline int from_to(Move m) { return m & 0xfff; }
static inline int type_of_m(Move m) { return m & (3 << 14); }
static inline PieceType promotion_type(Move m) { return ((m >> 12) & 3) + KNIGHT; }
static inline Move make_move(Square from, Square to) { return (Move)(to | (from << 6)); }
static inline Move make_special(int type, Square from, Square to, PieceType promo) {
  return (Move)(to | (from << 6) | type | ((promo - KNIGHT) << 12));
}
static inline bool move_is_ok(Move m) { return from_sq(m) != to_sq(m); }

// --- packed scores ------------------------------------------------------------

static inline constexpr Score make_score(int mg, int eg) {
  return (Score)((uint32_t)eg << 16) + mg;
}
static inline constexpr Value mg_value(Score s) { return (int16_t)(uint16_t)(uint32_t)s; }
static inline constexpr Value eg_value(Score s) {
  return (int16_t)(uint16_t)(((uint32_t)s + 0x8000u) >> 16);
}
#define S(mg, eg) make_score(mg, eg)

// Multiplying a packed score by an int multiplies both halves.
static inline Score score_mul(Score s, int i) { return (Score)((uint32_t)s * (uint32_t)i); }

// --- values -------------------------------------------------------------------

static inline Value mate_in(int ply) { return MATE_VALUE - ply; }
static inline Value mated_in(int ply) { return -MATE_VALUE + ply; }

// --- integers -----------------------------------------------------------------

// v limited to the 32-bit range: parsed numbers and computed budgets that
// overflow read as the nearest extreme instead of wrapping.
static inline constexpr int32_t saturate_i32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}
