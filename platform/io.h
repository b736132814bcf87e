// The engine's standard output and the debug log that mirrors the
// conversation with the client. Every line the client reads is written
// through out_printf, so that the log sees it too.
#pragma once

#include <cstddef>
#include <cstdio>

// The format rules of the C library's printf: mingw-w64 names its own (its
// printf knows %zu and %llu; plain "printf" would be checked as Microsoft's).
#ifdef __MINGW_PRINTF_FORMAT
#define OUT_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define OUT_PRINTF_FORMAT printf
#endif

// printf to standard output; the text also goes to the debug log, whole
// lines at a time, marked "<< ".
int out_printf(const char *fmt, ...) __attribute__((format(OUT_PRINTF_FORMAT, 1, 2)));
void out_flush(void);

// Opens (appends to) the debug log; false when the file cannot be opened,
// in which case the log in use, if any, stays.
bool log_open(const char *path);
void log_close(void);
// A line read from the client (without its line end), marked ">> ".
void log_input(const char *line);
