#include <gtest/gtest.h>

#include "board/position.h"
#include "eval/psqt.h"
#include "uci/uci.h"

namespace {
struct BoardEnv : ::testing::Environment {
  void SetUp() override { engine_startup(); }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new BoardEnv);
}  // namespace

TEST(Position, StartKeys) {
  State st[2];
  Pos pos;
  memset((void *)&pos, 0, POS_BOARD_SIZE);
  pos.state = &st[1];
  pos_set(&pos, StartFEN, 0);
  EXPECT_EQ(pos.state->key, 0xB4D30CD15A43432DULL);
  EXPECT_EQ(pos.state->pawn_key, 0x3E66C9E39CCB779EULL);
  EXPECT_EQ(pos.state->material_key, 0x8E03122281222820ULL);
  EXPECT_EQ(pos.state->non_pawn_material[WHITE], 8217);
  EXPECT_EQ(pos.state->non_pawn_material[BLACK], 8217);
  EXPECT_EQ(pos.state->psq, 0);
}
