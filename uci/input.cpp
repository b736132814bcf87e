// Standard input for the command loop, with a look-ahead for "quit".
#include "uci/input.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Bytes read and not yet taken by the loop start at Start; those from Mark
// on came after the mark, and those before Scanned were looked at for quit.
static std::string Buf;
static size_t Start, Mark, Scanned;
static bool Ended, Reading, LookAhead;

enum { CHUNK = 65536, LOOK_AHEAD_MAX = 1 << 20 };

static bool fill(void) {
  char chunk[CHUNK];
  const size_t got = input_read(chunk, sizeof(chunk));
  if (!got) Ended = true;
  Buf.append(chunk, got);
  return got > 0;
}

size_t input_getline(char **buf, size_t *capacity) {
  Reading = true;
  size_t end;
  while ((end = Buf.find('\n', Start)) == std::string::npos && !Ended) fill();
  const size_t n = (end == std::string::npos ? Buf.size() : end + 1) - Start;
  if (*capacity < n + 1) {
    char *grown = (char *)realloc(*buf, n + 1);
    if (!grown) return 0;
    *buf = grown;
    *capacity = n + 1;
  }
  memcpy(*buf, Buf.data() + Start, n);
  (*buf)[n] = 0;
  Start += n;
  // Taken lines go once they are half the buffer.
  if (Start > Buf.size() / 2) {
    Buf.erase(0, Start);
    Mark = Mark > Start ? Mark - Start : 0;
    Scanned = Scanned > Start ? Scanned - Start : 0;
    Start = 0;
  }
  return n;
}

static bool more_waiting(int ms) {
  return !Ended && Buf.size() - Start < LOOK_AHEAD_MAX && input_wait(ms) == 1 && fill();
}

void input_mark(void) {
  LookAhead = Reading && input_wait(0) >= 0;
  if (!LookAhead) return;
  while (more_waiting(0)) {}
  Mark = Scanned = Buf.size();
}

// The command loop's reading of a line: blanks, then the word.
static bool is_quit(const char *line, size_t n) {
  size_t i = 0;
  while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
  if (n - i < 4 || memcmp(line + i, "quit", 4)) return false;
  i += 4;
  return i == n || line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n';
}

bool input_quit_since_mark(int ms) {
  if (!LookAhead) return false;
  // With nothing more to wait for (the input ended, or the buffer is full)
  // the wait is a plain sleep: the caller polls in a loop and must not spin
  // on the processor the search needs.
  if (Ended || Buf.size() - Start >= LOOK_AHEAD_MAX) {
    if (ms > 0) sleep_ms(ms);
  } else if (!more_waiting(ms) && Ended && ms > 0)
    sleep_ms(ms);
  size_t end;
  while ((end = Buf.find('\n', Scanned)) != std::string::npos) {
    const size_t line = Scanned;
    Scanned = end + 1;
    if (is_quit(Buf.data() + line, end + 1 - line)) return true;
  }
  return false;
}

bool input_can_look_ahead(void) { return LookAhead; }

void args_next_command(int argc, char **argv, int *next, char *cmd) {
  bool separate = false;
  for (int i = 1; i < argc; i++) separate = separate || strpbrk(argv[i], " \t");
  cmd[0] = 0;
  do {
    strcat(cmd, argv[*next]);
    strcat(cmd, " ");
  } while (++*next < argc && !separate);
}
