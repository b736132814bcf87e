// Thin layer over the operating system: clock, mutexes, auto-reset events,
// threads, zero-filled page memory, read-only file mapping and the opening
// of the debug log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
// Kernel objects, held as their handles (HANDLE is a pointer).
struct PlatformMutex {
  void *handle;
};
struct PlatformThread {
  void *handle;
  bool valid;
};
#else
#include <pthread.h>
struct PlatformMutex {
  pthread_mutex_t m;
};
struct PlatformThread {
  pthread_t handle;
  bool valid;
};
#endif

// Sets up the standard streams for a GUI on pipes; the first thing main does.
// Input may end its lines in CRLF (the command loop drops the CR); output is
// buffered until the explicit flush after every line. A write to a pipe whose
// reader is gone, or past a file size limit, fails instead of ending the
// process.
void stdio_init(void);

// Standard input, read without the C library's buffer: up to n bytes;
// 0 at the end of input (or on an error, which ends it too).
size_t input_read(char *buf, size_t n);
// Waits up to ms milliseconds for input: 1 when a read would not wait (data
// or the end of input), 0 when none came, -1 at once when the input cannot
// be waited on (a file, whose every line is there from the start, or a
// console on Windows).
int input_wait(int ms);

// Wall-clock time of day in milliseconds.
int64_t now_ms(void);
// Lets the calling thread sleep for about ms milliseconds.
void sleep_ms(int ms);

void mutex_init(PlatformMutex *m);
void mutex_destroy(PlatformMutex *m);
void mutex_lock(PlatformMutex *m);
void mutex_unlock(PlatformMutex *m);

// Auto-reset event: a signal wakes one waiter (or the next one to wait) and
// is consumed by it.
struct PlatformEvent;
PlatformEvent *event_create(void);
void event_destroy(PlatformEvent *e);
void event_signal(PlatformEvent *e);
void event_wait(PlatformEvent *e);
// Waits up to ms milliseconds; true when the signal came (and is consumed).
bool event_wait_for(PlatformEvent *e, int ms);

// Starts fn(arg) on a new thread; returns false when the system refuses.
bool thread_start(PlatformThread *t, void *(*fn)(void *), void *arg);
void thread_join(PlatformThread *t);

// Zero-filled, page-aligned memory straight from the system. When
// large_pages is set, huge pages are tried first (*got_large reports it).
void *pages_alloc(size_t size, bool large_pages, bool *got_large);
void pages_free(void *p, size_t size);
// Whether the system can back an allocation with huge pages.
bool large_pages_available(void);
// Bytes of memory the system can give without swapping or refusing (Linux:
// MemAvailable of /proc/meminfo; Windows: the available physical memory), 0
// when it does not say. OSKEL_TEST_MEMORY_MB in the environment lowers the
// figure to that many MiB, never raises it: tests stand in a small machine
// without allocating gigabytes.
uint64_t memory_available(void);
// The system's own figure, without the test limit (0 when it does not say).
uint64_t system_memory_available(void);

struct MappedFile {
  const uint8_t *data;
  size_t size;
};
// Maps a whole file read-only; returns false when it cannot be opened or mapped.
bool file_map(const char *path, MappedFile *out);
void file_unmap(MappedFile *f);
// Size of a regular file, or -1 when there is none at path.
int64_t file_size(const char *path);

enum FileOpenResult { FILE_OPENED, FILE_OPEN_FAILED, FILE_NOT_REGULAR, FILE_IS_INPUT };
// Opens path for appending, created if need be, only where no write can wait
// for a reader: a regular file or the null device. A pipe, a terminal or any
// other device is refused without being opened (FILE_NOT_REGULAR), and so is
// the file standard input reads (FILE_IS_INPUT): the log would feed itself.
FILE *file_open_append(const char *path, FileOpenResult *result);
// Opens path for reading in binary mode, only a regular file (FILE_OPENED,
// *size its size then): opening a pipe with no writer would wait for one and
// a device could be read for ever, so anything else is refused
// (FILE_NOT_REGULAR) without waiting.
FILE *file_open_read(const char *path, FileOpenResult *result, int64_t *size);
