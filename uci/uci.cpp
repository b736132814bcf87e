// Placeholder loop; replaced by the full command loop.
#include "uci/uci.h"
#include "eval/psqt.h"
#include <cstdio>

void engine_startup(void) {
  psqt_init();
  zobrist_init();
  bitboards_init();
}
void engine_shutdown(void) {}
void uci_loop(int, char **) {}
void print_engine_info(int) {}
