// The engine's standard output and the debug log that mirrors the
// conversation with the client. Every line the client reads is written
// through out_printf, which sends each thread's text out a whole line at a
// time: lines from different threads never cut into each other, and the log
// gets exactly the lines standard output got, in the same order.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/platform.h"

// The format rules of the C library's printf: mingw-w64 names its own (its
// printf knows %zu and %llu; plain "printf" would be checked as Microsoft's).
#ifdef __MINGW_PRINTF_FORMAT
#define OUT_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define OUT_PRINTF_FORMAT printf
#endif

// Held by a thread printing lines that belong together (a search's PV lines
// and its bestmove, the reply to "uci", "d" or "eval"), so that no other
// thread's line comes between them.
extern PlatformMutex io_mutex;

// printf to standard output. A line goes out once it is ended; the text also
// goes to the debug log, marked "<< ".
int out_printf(const char *fmt, ...) __attribute__((format(OUT_PRINTF_FORMAT, 1, 2)));
void out_flush(void);
// out_printf and out_flush under io_mutex: for lines printed while a search
// may be printing, by a thread that does not hold the lock.
void out_printf_locked(const char *fmt, ...) __attribute__((format(OUT_PRINTF_FORMAT, 1, 2)));
// While muted, every line printed, by any thread, is dropped (not written,
// not logged): for searches whose lines nobody reads.
void out_mute(bool on);
// Whether standard output is gone (a write to it failed); nothing more is
// written to it, and the session is over.
bool out_closed(void);

// Text from a file or from the client, made fit to print inside one line:
// control characters (below 32, 127 and U+0080 to U+009F) and every byte
// that is not part of valid UTF-8 become '?'; valid UTF-8 stays as it is.
// At most out_size - 1 bytes are written, ending at a character's end.
// Returns out.
const char *printable(char *out, size_t out_size, const char *text);

// Opens (appends to) the debug log: only a regular file or the null device,
// which no write can wait on (file_open_append). When the file is refused,
// the log in use, if any, stays. A write to the log that fails closes it,
// and an "info string" line says so.
FileOpenResult log_open(const char *path);
void log_close(void);
// A line read from the client (without its line end), marked ">> ".
void log_input(const char *line);
