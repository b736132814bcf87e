// The engine's standard output and the debug log that mirrors the
// conversation with the client. Every line the client reads is written
// through out_printf, so that the log sees it too.
#pragma once

#include <cstddef>

// printf to standard output; the text also goes to the debug log, whole
// lines at a time, marked "<< ".
int out_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out_flush(void);

// Opens (appends to) the debug log; false when the file cannot be opened,
// in which case the log in use, if any, stays.
bool log_open(const char *path);
void log_close(void);
// A line read from the client (without its line end), marked ">> ".
void log_input(const char *line);
