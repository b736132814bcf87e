// Start-up, shutdown and the UCI command loop.
#pragma once

#include "board/position.h"

void engine_startup(void);
// Hides unsupported options and applies every default (once, after start-up).
void engine_options_init(void);
void engine_shutdown(void);
void uci_loop(int argc, char **argv);
void print_engine_info(int to_uci);
Move uci_to_move(const Pos *pos, char *str);
size_t getline_buf(char **buf, size_t *capacity, FILE *f);

// Decimal text to int as the standard conversion reads it (leading blanks,
// sign, digits), saturated at the int range instead of overflowing.
int text_to_int(const char *s);
