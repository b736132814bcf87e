// libFuzzer target for FEN input: any text is either rejected or sets up a
// position whose FEN reads back to the same position.
#include <cstdint>
#include <cstring>
#include <string>

#include "board/position.h"
#include "uci/uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    engine_startup();
    ready = true;
  }
  std::string text((const char *)data, size > 300 ? 300 : size);
  text = text.c_str();  // stop at the first NUL, as a C string would
  for (int chess960 = 0; chess960 < 2; chess960++) {
    State st[4];
    Pos pos;
    pos.state = &st[1];
    // Unchecked text must never write outside the record.
    pos_set(&pos, text.c_str(), chess960);
    if (fen_invalid_reason(text.c_str(), chess960)) continue;
    pos_set(&pos, text.c_str(), chess960);
    char fen[128], again[128];
    pos_fen(&pos, fen);
    Pos twin;
    pos_setup(&twin, st + 2, 2, 1, nullptr, fen, chess960);
    pos_fen(&twin, again);
    if (strcmp(fen, again) || pos.state->key != twin.state->key) __builtin_trap();
  }
  return 0;
}
