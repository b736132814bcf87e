// Position indexing of the tables: symmetry reduction, the numbering of the
// leading pieces and the combinatorial numbering of the other groups.
#include <array>
#include <utility>

#include "tablebases/tbcore.h"

namespace {

constexpr int sq_file(int s) { return s & 7; }
constexpr int sq_rank(int s) { return s >> 3; }
constexpr int min_int(int a, int b) { return a < b ? a : b; }

// +1 above the a1-h8 diagonal, 0 on it, -1 below it.
constexpr std::array<int8_t, 64> OffDiag = [] {
  std::array<int8_t, 64> t{};
  for (int s = 0; s < 64; s++)
    t[s] = sq_rank(s) > sq_file(s) ? 1 : sq_rank(s) == sq_file(s) ? 0 : -1;
  return t;
}();

// Swapping file and rank mirrors a square in the a1-h8 diagonal, so b1 becomes a2 and diagonal
// squares stay put.
constexpr std::array<uint8_t, 64> FlipDiag = [] {
  std::array<uint8_t, 64> t{};
  for (int s = 0; s < 64; s++) t[s] = (uint8_t)((sq_file(s) << 3) | sq_rank(s));
  return t;
}();

// Both halving folds and the diagonal fold bring every square into the a1-d1-d4 triangle. The six
// off-diagonal squares get 0 to 5 and the four diagonal ones 6 to 9, an order that KKIdx and the
// case offsets in encode_piece depend on. For example, e4 folds to d4 and gets 9.
constexpr std::array<uint8_t, 64> Triangle = [] {
  std::array<uint8_t, 64> t{};
  const int order[10] = {SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2, SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4};
  int num[64] = {};
  for (int i = 0; i < 10; i++) num[order[i]] = i;
  for (int s = 0; s < 64; s++) {
    int f = sq_file(s), r = sq_rank(s);
    if (f > 3) f = 7 - f;
    if (r > 3) r = 7 - r;
    if (r > f) std::swap(f, r);
    t[s] = (uint8_t)num[r * 8 + f];
  }
  return t;
}();

// Numbers the a1-h8 diagonal 0 to 7 and the h1-a8 diagonal 8 to 15. Other squares read 0, so a
// caller must know that the square is on a diagonal.
constexpr std::array<uint8_t, 64> Diag = [] {
  std::array<uint8_t, 64> t{};
  for (int i = 0; i < 8; i++) {
    t[i * 9] = (uint8_t)i;
    t[7 + i * 7] = (uint8_t)(8 + i);
  }
  return t;
}();

// The 28 squares below the diagonal come first (0 to 27), then the diagonal itself (28 to 35).
// Squares above it copy their mirror image, which is why they are filled last.
constexpr std::array<uint8_t, 64> Lower = [] {
  std::array<uint8_t, 64> t{};
  int n = 0;
  for (int s = 0; s < 64; s++)
    if (sq_file(s) > sq_rank(s)) t[s] = (uint8_t)n++;
  for (int i = 0; i < 8; i++) t[i * 9] = (uint8_t)(28 + i);
  for (int s = 0; s < 64; s++)
    if (sq_rank(s) > sq_file(s)) t[s] = t[(sq_file(s) << 3) | sq_rank(s)];
  return t;
}();

// Also true when both squares are the same.
constexpr bool kings_touch(int a, int b) {
  int df = sq_file(a) - sq_file(b), dr = sq_rank(a) - sq_rank(b);
  return df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
}

// Index of a king pair: first king's triangle number, second king's square.
constexpr std::array<std::array<int16_t, 64>, 10> KKIdx = [] {
  std::array<std::array<int16_t, 64>, 10> t{};
  const int order[10] = {SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2, SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4};
  int idx = 0;
  for (int i = 0; i < 10; i++)
    for (int s = 0; s < 64; s++) {
      int k = order[i];
      if (kings_touch(k, s) || (i >= 6 && sq_rank(s) > sq_file(s)))
        t[i][s] = -1;
      else if (i >= 6 && sq_rank(s) == sq_file(s))
        t[i][s] = 0;  // numbered below
      else
        t[i][s] = (int16_t)idx++;
    }
  // Pairs with both kings on the diagonal are numbered after all the others, so the second pass
  // continues idx instead of restarting it.
  for (int i = 6; i < 10; i++)
    for (int s = 0; s < 64; s++)
      if (sq_rank(s) == sq_file(s) && !kings_touch(order[i], s)) t[i][s] = (int16_t)idx++;
  return t;
}();

// Ranks the pawn squares for choosing the leading pawn: mirrored files share a number, which grows
// from the edge file inwards and from rank 2 to 7 within a file. So a2 and h2 give 0, a7 gives 5
// and d7 gives 23.
constexpr std::array<uint8_t, 64> Flap = [] {
  std::array<uint8_t, 64> t{};
  for (int s = 8; s < 56; s++)
    t[s] = (uint8_t)(6 * min_int(sq_file(s), 7 - sq_file(s)) + sq_rank(s) - 1);
  return t;
}();

// Gives the 48 pawn squares distinct numbers, running opposite to Flap: edge files and low ranks
// are highest. Mirrored squares are neighbours, with the a-d side one higher, so a leading pawn on
// the a-d side outranks every other leading pawn, even one on its mirror square.
constexpr std::array<uint8_t, 64> PTwist = [] {
  std::array<uint8_t, 64> t{};
  for (int s = 8; s < 56; s++) {
    int m = min_int(sq_file(s), 7 - sq_file(s));
    int v = 12 * (3 - m) + 2 * (7 - sq_rank(s)) - 1;
    t[s] = (uint8_t)(sq_file(s) < 4 ? v : v - 1);
  }
  return t;
}();

// Inverse of Flap for files a to d.
constexpr std::array<uint8_t, 24> InvFlap = [] {
  std::array<uint8_t, 24> t{};
  for (int j = 0; j < 24; j++) t[j] = (uint8_t)(8 * (1 + j % 6) + j / 6);
  return t;
}();

constexpr uint8_t FileToFile[8] = {0, 1, 2, 3, 3, 2, 1, 0};
constexpr int PivFac[3] = {31332, 28056, 462};

static_assert(Triangle[SQ_A1] == 6 && Triangle[SQ_H8] == 6 && Triangle[SQ_E4] == 9);
static_assert(Lower[SQ_H7] == 27 && Lower[SQ_H8] == 35 && Lower[SQ_A2] == Lower[SQ_B1]);
static_assert(PTwist[SQ_E7] == 0 && PTwist[SQ_D7] == 1 && PTwist[SQ_A2] == 47 &&
              PTwist[SQ_H2] == 46);
static_assert(Flap[SQ_D7] == 23 && Flap[SQ_H2] == 0 && InvFlap[23] == SQ_D7);

// Binomial[m][x] is C(x, m + 1), so the first index is one less than the number of pieces chosen:
// Binomial[1][5] is 10.
int Binomial[5][64];
int PawnIdx[5][24];
int PFactor[5][4];

}  // namespace

int tb_kk_index(int t, int s) { return KKIdx[t][s]; }

void init_indices(void) {
  for (int m = 0; m < 5; m++)
    for (int x = 0; x < 64; x++) {
      // C(x, m + 1) in exact integer steps.
      int64_t f = 1, l = 1;
      for (int k = 0; k <= m; k++) {
        f *= x - k;
        l *= k + 1;
      }
      Binomial[m][x] = x > m ? (int)(f / l) : 0;
    }
  for (int t = 0; t < 5; t++)
    for (int g = 0; g < 4; g++) {
      int s = 0;
      // With t + 1 leading pawns, the other t stand on squares whose PTwist is below the leader's,
      // giving C(PTwist, t) placements per leader square. The sum restarts for each file because
      // each file is indexed separately. For two pawns, a2 contributes 47 and a3 contributes 45,
      // so a4 starts at 92.
      for (int j = 6 * g; j < 6 * g + 6; j++) {
        PawnIdx[t][j] = s;
        s += t == 0 ? 1 : Binomial[t - 1][PTwist[InvFlap[j]]];
      }
      PFactor[t][g] = s;
    }
}

// Each group's size is written at the index of its first piece and the other entries stay 0. Five
// pieces with enc_type 0 and the last two alike give 3, 0, 0, 2, 0. Like pieces must be adjacent,
// or they would be split into separate groups.
void set_norm_piece(int num, int enc_type, uint8_t *norm, const uint8_t *pieces) {
  for (int i = 0; i < TB_MAX_PIECES; i++) norm[i] = 0;
  norm[0] = enc_type == 0 ? 3 : 2;
  for (int i = norm[0]; i < num; i += norm[i])
    for (int j = i; j < num && pieces[j] == pieces[i]; j++) norm[i]++;
}

void set_norm_pawn(int num, const uint8_t *pawn_count, uint8_t *norm, const uint8_t *pieces) {
  for (int i = 0; i < TB_MAX_PIECES; i++) norm[i] = 0;
  norm[0] = pawn_count[0];
  if (pawn_count[1]) norm[pawn_count[0]] = pawn_count[1];
  for (int i = pawn_count[0] + pawn_count[1]; i < num; i += norm[i])
    for (int j = i; j < num && pieces[j] == pieces[i]; j++) norm[i]++;
}

// The placements of a group that numbers its own squares: the leading group,
// and with pawns on both sides the other side's pawns (among the 48 pawn
// squares the leading pawns leave).
struct OwnGroup {
  int order;  // place in the factor order; -1 for none
  int at;     // first piece of the group
  uint64_t placements;
};

// Factors in the order the header gives, each the product of the placements
// of the groups before it; the groups after the numbered ones take their
// squares among those left free. Returns the number of positions.
static uint64_t calc_factors(uint32_t *factor, int num, const uint8_t *norm, OwnGroup lead,
                             OwnGroup second, int first_free_group) {
  int free_squares = 64 - first_free_group;
  uint64_t f = 1;
  // The loop goes on past the last free group while a numbered group is still due at position k.
  // An order beyond the number of groups would never be reached and its factor would stay unset,
  // so check_order must have accepted the orders first.
  for (int i = first_free_group, k = 0; i < num || k == lead.order || k == second.order; k++) {
    const OwnGroup *own = k == lead.order ? &lead : k == second.order ? &second : nullptr;
    if (own) {
      factor[own->at] = (uint32_t)f;
      f *= own->placements;
    } else {
      // With norm 3, 0, 0, 2, 0 and order 0, factor[0] is 1 and factor[3] is 31332; the pair has
      // C(61, 2) = 1830 placements, for 57337560 positions in all. Order 1 swaps the roles
      // (factor[3] is 1, factor[0] is 1830) with the same total.
      factor[i] = (uint32_t)f;
      f *= (uint64_t)Binomial[norm[i] - 1][free_squares];
      free_squares -= norm[i];
      i += norm[i];
    }
  }
  return f;
}

uint64_t calc_factors_piece(uint32_t *factor, int num, int order, const uint8_t *norm,
                            int enc_type) {
  return calc_factors(factor, num, norm, OwnGroup{order, 0, (uint64_t)PivFac[enc_type]},
                      OwnGroup{-1, 0, 0}, norm[0]);
}

uint64_t calc_factors_pawn(uint32_t *factor, int num, int order, int order2, const uint8_t *norm,
                           int file) {
  const int lead = norm[0];
  const bool has_second = order2 < 0x0f && norm[lead] > 0;
  const OwnGroup second = {order2, lead,
                           has_second ? (uint64_t)Binomial[norm[lead] - 1][48 - lead] : 0};
  return calc_factors(factor, num, norm, OwnGroup{order, 0, (uint64_t)PFactor[lead - 1][file]},
                      second, has_second ? lead + norm[lead] : lead);
}

// Numbering of one group after the leading one: its squares, sorted, among
// those the earlier groups left free (minus square_base for the pawns of the
// other side, which stand on the 48 squares from a2 on).
static uint64_t encode_group(int *p, int at, int size, int square_base) {
  // Like pieces are interchangeable, so sorting gives every arrangement of them the same number.
  // This reorders p in place.
  for (int j = at; j < at + size; j++)
    for (int k = j + 1; k < at + size; k++)
      if (p[j] > p[k]) std::swap(p[j], p[k]);
  uint64_t s = 0;
  // Each square is lowered by the earlier pieces below it, then the sorted squares are summed as
  // binomials. With earlier pieces on 3 and 10, a pair on 5 and 20 becomes 4 and 18, giving C(4,
  // 1) + C(18, 2) = 4 + 153 = 157.
  for (int m = at; m < at + size; m++) {
    int below = 0;
    for (int l = 0; l < at; l++) below += p[m] > p[l];
    s += (uint64_t)Binomial[m - at][p[m] - below - square_base];
  }
  return s;
}

// The groups from first on, each taking its squares among those the
// earlier ones left free.
static uint64_t encode_groups(uint64_t idx, int num, int first, const uint8_t *norm, int *p,
                              const uint32_t *factor) {
  for (int i = first; i < num; i += norm[i]) idx += encode_group(p, i, norm[i], 0) * factor[i];
  return idx;
}

uint64_t encode_piece(int num, int enc_type, const uint8_t *norm, int *p, const uint32_t *factor) {
  // Each reflection moves all the pieces, which keeps the position equivalent, until the first
  // piece stands in the a1-d4 quarter. The array p is changed.
  if (p[0] & 0x04)
    for (int i = 0; i < num; i++) p[i] ^= 0x07;
  if (p[0] & 0x20)
    for (int i = 0; i < num; i++) p[i] ^= 0x38;

  // The first piece off the diagonal decides the last reflection, and only if it belongs to the
  // leading group.
  int i = 0;
  while (i < num && !OffDiag[p[i]]) i++;
  if (i < (enc_type == 0 ? 3 : 2) && OffDiag[p[i]] > 0)
    for (int j = 0; j < num; j++) p[j] = FlipDiag[p[j]];

  uint64_t idx;
  if (enc_type == 0) {
    // a and b count the earlier leading pieces on lower squares; subtracting them closes the gaps
    // those pieces leave. The four cases below hold 23436, 6944, 784 and 168 placements, stacked
    // one after another, and add up to PivFac[0], 31332.
    int a = p[1] > p[0];
    int b = (p[2] > p[0]) + (p[2] > p[1]);
    if (OffDiag[p[0]])
      idx = Triangle[p[0]] * 63 * 62 + (p[1] - a) * 62 + (p[2] - b);
    else if (OffDiag[p[1]])
      idx = 6 * 63 * 62 + Diag[p[0]] * 28 * 62 + Lower[p[1]] * 62 + p[2] - b;
    else if (OffDiag[p[2]])
      idx = 6 * 63 * 62 + 4 * 28 * 62 + Diag[p[0]] * 7 * 28 + (Diag[p[1]] - a) * 28 + Lower[p[2]];
    else
      idx = 6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + Diag[p[0]] * 7 * 6 + (Diag[p[1]] - a) * 6 +
            (Diag[p[2]] - b);
  } else {
    int kk = KKIdx[Triangle[p[0]]][p[1]];
    // After the reflections, only touching or coinciding kings still have a negative entry.
    if (kk < 0) return TB_BAD_INDEX;
    idx = (uint64_t)kk;
  }
  idx *= factor[0];
  return encode_groups(idx, num, norm[0], norm, p, factor);
}

// Moves the leading pawn with the lowest Flap to p[0], which encode_pawn expects, so this must run
// first on the same array. The result, 0 to 3, selects the table for that file.
int pawn_file(int leading, int *p) {
  for (int i = 1; i < leading; i++)
    if (Flap[p[0]] > Flap[p[i]]) std::swap(p[0], p[i]);
  return FileToFile[p[0] & 0x07];
}

uint64_t encode_pawn(int num, const uint8_t *pawn_count, const uint8_t *norm, int *p,
                     const uint32_t *factor) {
  if (p[0] & 0x04)
    for (int i = 0; i < num; i++) p[i] ^= 0x07;

  // The remaining leading pawns are put in descending PTwist order. This has to follow the
  // mirroring, which changes PTwist values.
  int lead = pawn_count[0];
  for (int i = 1; i < lead; i++)
    for (int j = i + 1; j < lead; j++)
      if (PTwist[p[i]] < PTwist[p[j]]) std::swap(p[i], p[j]);

  int t = lead - 1;
  uint64_t idx = (uint64_t)PawnIdx[t][Flap[p[0]]];
  // The pawn with the lowest PTwist counts as C(x, 1), the next as C(x, 2), and so on. A leader on
  // a3 with a second pawn on b7 gives 47 + 25 = 72, below the 92 where a4 begins.
  for (int i = t; i > 0; i--) idx += (uint64_t)Binomial[t - i][PTwist[p[i]]];
  idx *= factor[0];

  int i = lead;
  if (pawn_count[1]) {
    idx += encode_group(p, lead, pawn_count[1], 8) * factor[lead];
    i += pawn_count[1];
  }
  return encode_groups(idx, num, i, norm, p, factor);
}
