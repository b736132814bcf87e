// Start-up, shutdown and the UCI command loop.
#pragma once

#include <cstdio>

#include "board/position.h"
#include "search/limits.h"

void engine_startup(void);
// Hides unsupported options and applies every default (once, after start-up).
void engine_options_init(void);
void engine_shutdown(void);
void uci_loop(int argc, char **argv);
// The same loop reading its commands from in (used by tools that feed it).
void uci_loop_from(FILE *in, int argc, char **argv);
void print_engine_info(int to_uci);
// "eval": the table of evaluation terms and the final value.
void eval_print(Pos *pos);
Move uci_to_move(const Pos *pos, char *str);
// Fills l from the words of a "go" command (args is split in place); every
// field but start_time is reset first. A value that is no whole number or
// is out of range is refused with one info string line and counts as
// absent; one beyond the field's range counts as its largest.
void parse_go(const Pos *pos, char *args, LimitsType *l);
// Brings values outside their sensible range back into it (parse_go and the
// benchmark's limits).
void clamp_limits(LimitsType *l);
size_t getline_buf(char **buf, size_t *capacity, FILE *f);

// Decimal text to int as the standard conversion reads it (leading blanks,
// sign, digits), saturated at the int range instead of overflowing.
int text_to_int(const char *s);
// A whole decimal number with an optional sign and nothing else ("5abc",
// "1e3" and "" are refused), saturated at the 64-bit range.
bool text_to_whole(const char *s, long long *out);
// The value of text when it is a whole number from min to max; else false
// after one "info string Invalid value for <what>: ..." line (text may be
// null: no value given).
bool read_number(const char *what, const char *text, long long min, long long max, long long *out);
