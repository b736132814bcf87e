// The operating-system layer: events, threads, page memory, file mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io.h"
#include "platform/platform.h"

namespace {
// The test thread and the worker take turns through this struct: go releases the worker for one
// round, and done reports that the round is over. The test owns both events and destroys them only
// after joining the worker.
struct Shared {
  PlatformEvent *go, *done;
  std::atomic<int> count{0};
};

void *worker(void *arg) {
  Shared *s = (Shared *)arg;
  // The three rounds must match the three go signals the test sends; with one signal fewer,
  // thread_join would never return.
  for (int i = 0; i < 3; i++) {
    event_wait(s->go);
    // Counting comes before signalling done, so the test reads exactly i once its wait returns.
    s->count++;
    event_signal(s->done);
  }
  return nullptr;
}
}  // namespace

TEST(Platform, AutoResetEventsHandOffOneWakeEach) {
  Shared s;
  s.go = event_create();
  s.done = event_create();
  PlatformThread t;
  ASSERT_TRUE(thread_start(&t, worker, &s));
  for (int i = 1; i <= 3; i++) {
    event_signal(s.go);
    event_wait(s.done);
    EXPECT_EQ(s.count.load(), i);
  }
  thread_join(&t);
  // A signal given before anyone waits is kept for the next waiter.
  event_signal(s.go);
  event_wait(s.go);
  // A timed wait takes a signal given before it, consumes it, and comes
  // back without one once the time is up.
  event_signal(s.go);
  EXPECT_TRUE(event_wait_for(s.go, 1000));
  EXPECT_FALSE(event_wait_for(s.go, 1));
  event_destroy(s.go);
  event_destroy(s.done);
}

TEST(Platform, PagesAreZeroFilledAndAligned) {
  for (bool large : {false, true}) {
    size_t size = 3 * 1024 * 1024 + 123;
    // Starts as true so that the pass without large pages proves pages_alloc writes false; the
    // large pass accepts either answer.
    bool got_large = true;
    unsigned char *p = (unsigned char *)pages_alloc(size, large, &got_large);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 4096, 0u);
    if (!large) {
      EXPECT_FALSE(got_large);
    }
    // The stride is 3 bytes short of 4096, so no full page is skipped and the offset shifts in
    // each: 0, 4093, then 4090 in the second page. The size is 768 pages plus 123 bytes, and the
    // write below reaches that partial last page.
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], 0);
    p[size - 1] = 1;
    pages_free(p, size);
  }
  EXPECT_EQ(pages_alloc(0, false, nullptr), nullptr);
}

TEST(Platform, FileMapping) {
  const std::string dir = ::testing::TempDir();
  std::string name = dir + "oskel_map_XXXXXX";
  // mkstemp replaces the X characters in place, so path points into name's own buffer, and name
  // must not change while path is in use.
  char *path = name.data();
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  MappedFile f;
  ASSERT_TRUE(file_map(path, &f));
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(memcmp(f.data, "hello", 5), 0);
  file_unmap(&f);
  unlink(path);
  EXPECT_FALSE(file_map(path, &f));
  EXPECT_FALSE(file_map(dir.c_str(), &f));  // a directory
  EXPECT_EQ(file_size(dir.c_str()), -1);
  // An empty file has nothing to map.
  std::string empty = dir + "oskel_empty_XXXXXX";
  fd = mkstemp(empty.data());
  ASSERT_GE(fd, 0);
  close(fd);
  // An empty file has a valid size of 0, unlike the directory's -1, yet mapping it still fails.
  EXPECT_EQ(file_size(empty.c_str()), 0);
  EXPECT_FALSE(file_map(empty.c_str(), &f));
  unlink(empty.c_str());
}

TEST(Platform, OnlyRegularFilesAreOpenedForReading) {
  const std::string dir = ::testing::TempDir();
  std::string name = dir + "oskel_read_XXXXXX";
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  FileOpenResult result;
  int64_t size = -1;
  FILE *f = file_open_read(name.c_str(), &result, &size);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(result, FILE_OPENED);
  EXPECT_EQ(size, 5);
  // Zero-filled and longer than the five bytes read, so the text is terminated for the string
  // comparison.
  char got[8] = {};
  EXPECT_EQ(fread(got, 1, sizeof(got), f), 5u);
  EXPECT_STREQ(got, "hello");
  fclose(f);
  unlink(name.c_str());
  EXPECT_EQ(file_open_read(name.c_str(), &result, &size), nullptr);
  EXPECT_EQ(result, FILE_OPEN_FAILED);
  EXPECT_EQ(file_open_read(dir.c_str(), &result, &size), nullptr);  // a directory
  EXPECT_NE(result, FILE_OPENED);
#ifdef _WIN32
  const char *devices[] = {"NUL"};
#else
  // A pipe without a writer: its open would wait for one.
  const std::string fifo = dir + "oskel_fifo_" + std::to_string(getpid());
  // Clears a leftover of the same name, since mkfifo fails on an existing path.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const char *devices[] = {"/dev/null", "/dev/zero", fifo.c_str()};
#endif
  for (const char *path : devices) {
    EXPECT_EQ(file_open_read(path, &result, &size), nullptr) << path;
    EXPECT_EQ(result, FILE_NOT_REGULAR) << path;
  }
#ifndef _WIN32
  unlink(fifo.c_str());
#endif
}

TEST(Platform, PrintableTextKeepsUtf8AndReplacesTheRest) {
  // Each byte of a malformed sequence becomes its own question mark, while a well-formed two-byte
  // control character becomes a single one.
  const struct {
    const char *text, *shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nreadyok\rb\tc\x1b[2J\x7f", "a?readyok?b?c?[2J?"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"\xc2\x85 \xc2\x9f \xc2\xa0", "? ? \xc2\xa0"},  // C1 controls; a no-break space stays
      {"\xff\xfe", "??"},
      {"\xc3", "?"},  // a character cut short
      {"\xc3(", "?("},
      {"\xc0\xaf", "??"},            // overlong
      {"\xed\xa0\x80", "???"},       // a surrogate
      {"\xf4\x90\x80\x80", "????"},  // beyond U+10FFFF
  };
  char out[64];
  for (const auto &c : cases) EXPECT_STREQ(printable(out, sizeof(out), c.text), c.shown) << c.text;
  // A cut ends at a character's end.
  EXPECT_STREQ(printable(out, 4, "ab\xc3\xa9"), "ab");
  // Two letters, a two-byte character and the terminator need exactly 5 bytes; with 4, only half
  // of the character would fit, so it is dropped whole.
  EXPECT_STREQ(printable(out, 5, "ab\xc3\xa9"), "ab\xc3\xa9");
  EXPECT_STREQ(printable(out, 3, "a\nb\nc"), "a?");
}

TEST(Platform, ClockIsTheTimeOfDay) {
  int64_t a = now_ms();
  // The bound is a moment in 2020 in milliseconds since 1970; a clock counting seconds or time
  // since boot would fall far below it.
  EXPECT_GT(a, 1600000000000LL);
}
