// Standard output and the debug log.
#include "platform/io.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

PlatformMutex io_mutex;

// Ended lines go to standard output and to the log under OutLock, so both
// see them in one order; the log file itself is guarded by LogLock, which
// input lines take alone (reading a command never waits on a full output).
static std::mutex OutLock, LogLock;
static FILE *Log;  // under LogLock
static std::atomic<bool> Closed{false}, LogFailed{false}, Muted{false};

// The part of a line this thread has printed but not yet ended.
static thread_local std::string pending;

// A log that cannot be written is closed: a full disk or a size limit must
// not stop the engine, and a half-written log is no worse for ending there.
static void log_check(void) {
  if (ferror(Log) || fflush(Log) != 0) {
    fclose(Log);
    Log = nullptr;
    LogFailed = true;
  }
}

// text: whole lines, each ended by '\n'.
static void log_lines(const char *mark, const char *text, size_t len) {
  std::lock_guard<std::mutex> hold(LogLock);
  if (!Log) return;
  for (size_t start = 0; start < len;) {
    size_t end = start;
    while (text[end] != '\n') end++;
    fputs(mark, Log);
    fwrite(text + start, 1, end + 1 - start, Log);
    start = end + 1;
  }
  log_check();
}

// A write that fails for any reason but a full or interrupted non-blocking
// pipe means the client is gone.
static void stdout_failed(void) {
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    clearerr(stdout);
  else
    Closed = true;
}

static void write_stdout(const char *text, size_t len) {
  if (!Closed && fwrite(text, 1, len, stdout) != len) stdout_failed();
}

static void write_lines(const char *text, size_t len) {
  std::lock_guard<std::mutex> hold(OutLock);
  write_stdout(text, len);
  log_lines("<< ", text, len);
  // The client hears of it with the next lines it gets.
  static const char failed[] =
      "info string The debug log file could not be written; it is closed.\n";
  if (LogFailed.exchange(false)) write_stdout(failed, sizeof(failed) - 1);
}

static int out_vprintf(const char *fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char small[512];
  const char *text = small;
  std::string big;
  const int n = vsnprintf(small, sizeof(small), fmt, ap);
  if (n >= (int)sizeof(small)) {
    big.resize((size_t)n + 1);
    vsnprintf(big.data(), big.size(), fmt, again);
    text = big.c_str();
  }
  va_end(again);
  if (n <= 0 || Muted.load(std::memory_order_relaxed)) return n;
  pending.append(text, (size_t)n);
  const size_t last = pending.rfind('\n');
  if (last != std::string::npos) {
    write_lines(pending.data(), last + 1);
    pending.erase(0, last + 1);
  }
  return n;
}

int out_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = out_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

void out_flush(void) {
  std::lock_guard<std::mutex> hold(OutLock);
  if (!Closed && fflush(stdout) != 0) stdout_failed();
}

void out_printf_locked(const char *fmt, ...) {
  mutex_lock(&io_mutex);
  va_list ap;
  va_start(ap, fmt);
  out_vprintf(fmt, ap);
  va_end(ap);
  out_flush();
  mutex_unlock(&io_mutex);
}

bool out_closed(void) { return Closed; }

void out_mute(bool on) { Muted.store(on, std::memory_order_relaxed); }

// Length of the valid UTF-8 character at s (no overlong form, no surrogate,
// nothing past U+10FFFF), or 0. The text ends in a NUL, which is no
// continuation byte, so no read goes past it.
static size_t utf8_length(const unsigned char *s) {
  const auto tail = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(s[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return s[1] >= lo && s[1] <= hi && tail(s[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return s[1] >= lo && s[1] <= hi && tail(s[2]) && tail(s[3]) ? 4 : 0;
  }
  return 0;
}

const char *printable(char *out, size_t out_size, const char *text) {
  if (!out_size) return out;
  const unsigned char *p = (const unsigned char *)text;
  size_t used = 0;
  while (*p) {
    const size_t n = utf8_length(p);
    const bool control =
        (n == 1 && (*p < 0x20 || *p == 0x7F)) || (n == 2 && p[0] == 0xC2 && p[1] < 0xA0);
    const bool replaced = !n || control;
    const size_t shown = replaced ? 1 : n;
    if (used + shown >= out_size) break;
    if (replaced)
      out[used] = '?';
    else
      memcpy(out + used, p, n);
    used += shown;
    p += n ? n : 1;
  }
  out[used] = 0;
  return out;
}

FileOpenResult log_open(const char *path) {
  FileOpenResult result;
  FILE *f = file_open_append(path, &result);
  if (!f) return result;
  FILE *old;
  {
    std::lock_guard<std::mutex> hold(LogLock);
    old = Log;
    Log = f;
  }
  if (old) fclose(old);
  return FILE_OPENED;
}

void log_close(void) {
  FILE *old;
  {
    std::lock_guard<std::mutex> hold(LogLock);
    old = Log;
    Log = nullptr;
  }
  if (old) fclose(old);
}

void log_input(const char *line) {
  std::lock_guard<std::mutex> hold(LogLock);
  if (!Log) return;
  fputs(">> ", Log);
  fputs(line, Log);
  fputc('\n', Log);
  log_check();
}
