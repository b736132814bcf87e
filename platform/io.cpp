// Standard output and the debug log. With no log open, out_printf is printf.
#include "platform/io.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

static std::atomic<FILE *> Log{nullptr};
static std::mutex LogLock;

// The part of a line a thread has printed but not yet ended.
static thread_local std::string pending;

static void log_line(const char *mark, const char *text, size_t len) {
  std::lock_guard<std::mutex> hold(LogLock);
  FILE *f = Log.load(std::memory_order_relaxed);
  if (!f) return;
  fputs(mark, f);
  fwrite(text, 1, len, f);
  fputc('\n', f);
  fflush(f);
}

static void log_output(const char *text, size_t len) {
  pending.append(text, len);
  size_t start = 0, end;
  while ((end = pending.find('\n', start)) != std::string::npos) {
    log_line("<< ", pending.data() + start, end - start);
    start = end + 1;
  }
  pending.erase(0, start);
}

int out_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (!Log.load(std::memory_order_relaxed)) {
    const int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
  }
  va_list again;
  va_copy(again, ap);
  char small[512];
  std::string big;
  const char *text = small;
  int n = vsnprintf(small, sizeof(small), fmt, ap);
  if (n >= (int)sizeof(small)) {
    big.resize((size_t)n + 1);
    vsnprintf(big.data(), big.size(), fmt, again);
    text = big.c_str();
  }
  va_end(again);
  va_end(ap);
  if (n <= 0) return n;
  fwrite(text, 1, (size_t)n, stdout);
  log_output(text, (size_t)n);
  return n;
}

void out_flush(void) { fflush(stdout); }

bool log_open(const char *path) {
  FILE *f = fopen(path, "a");
  if (!f) return false;
  FILE *old;
  {
    std::lock_guard<std::mutex> hold(LogLock);
    old = Log.exchange(f);
  }
  if (old) fclose(old);
  return true;
}

void log_close(void) {
  FILE *old;
  {
    std::lock_guard<std::mutex> hold(LogLock);
    old = Log.exchange(nullptr);
  }
  if (old) fclose(old);
}

void log_input(const char *line) {
  if (Log.load(std::memory_order_relaxed))
    log_line(">> ", line, std::char_traits<char>::length(line));
}
