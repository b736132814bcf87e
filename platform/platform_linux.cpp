// Linux implementation of the platform layer.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// The C library's defaults serve: stdout is buffered on pipes and every line
// is flushed where it is written. A client gone away, or a log at its size
// limit, shows as a failed write that the output layer handles.
void stdio_init(void) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

size_t input_read(char *buf, size_t n) {
  ssize_t got;
  do got = read(0, buf, n);
  while (got < 0 && errno == EINTR);
  return got > 0 ? (size_t)got : 0;
}

int input_wait(int ms) {
  struct stat st;
  if (fstat(0, &st) != 0 || S_ISREG(st.st_mode)) return -1;
  struct pollfd in = {0, POLLIN, 0};
  const int ready = poll(&in, 1, ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0;
}

int64_t now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000};
  nanosleep(&ts, nullptr);
}

void mutex_init(PlatformMutex *m) { pthread_mutex_init(&m->m, nullptr); }
void mutex_destroy(PlatformMutex *m) { pthread_mutex_destroy(&m->m); }
void mutex_lock(PlatformMutex *m) { pthread_mutex_lock(&m->m); }
void mutex_unlock(PlatformMutex *m) { pthread_mutex_unlock(&m->m); }

struct PlatformEvent {
  pthread_mutex_t m;
  pthread_cond_t c;
  bool signaled;
};

PlatformEvent *event_create(void) {
  PlatformEvent *e = (PlatformEvent *)calloc(1, sizeof(PlatformEvent));
  if (!e) return nullptr;
  pthread_mutex_init(&e->m, nullptr);
  // Timed waits run on the monotonic clock: a change of the time of day
  // must not lengthen or cut them.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&e->c, &attr);
  pthread_condattr_destroy(&attr);
  e->signaled = false;
  return e;
}

void event_destroy(PlatformEvent *e) {
  if (!e) return;
  pthread_cond_destroy(&e->c);
  pthread_mutex_destroy(&e->m);
  free(e);
}

void event_signal(PlatformEvent *e) {
  pthread_mutex_lock(&e->m);
  e->signaled = true;
  pthread_cond_signal(&e->c);
  pthread_mutex_unlock(&e->m);
}

void event_wait(PlatformEvent *e) {
  pthread_mutex_lock(&e->m);
  while (!e->signaled) pthread_cond_wait(&e->c, &e->m);
  e->signaled = false;
  pthread_mutex_unlock(&e->m);
}

bool event_wait_for(PlatformEvent *e, int ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (long)(ms % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000;
  }
  pthread_mutex_lock(&e->m);
  // A wake without the signal (spurious) waits again; the time up ends it.
  while (!e->signaled)
    if (pthread_cond_timedwait(&e->c, &e->m, &until) != 0) break;
  const bool got = e->signaled;
  e->signaled = false;
  pthread_mutex_unlock(&e->m);
  return got;
}

bool thread_start(PlatformThread *t, void *(*fn)(void *), void *arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Deep recursion of the search wants more than the default on some systems.
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  t->valid = pthread_create(&t->handle, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return t->valid;
}

void thread_join(PlatformThread *t) {
  if (t->valid) pthread_join(t->handle, nullptr);
  t->valid = false;
}

static long read_long_file(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  long v = -1;
  if (fscanf(f, "%ld", &v) != 1) v = -1;
  fclose(f);
  return v;
}

static bool transparent_huge_pages_enabled(void) {
  FILE *f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (!f) return false;
  char buf[256] = {0};
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = 0;
  // The active mode is bracketed, e.g. "always [madvise] never".
  return n > 0 && strstr(buf, "[never]") == nullptr;
}

bool large_pages_available(void) {
  return read_long_file("/proc/sys/vm/nr_hugepages") > 0 || transparent_huge_pages_enabled();
}

uint64_t system_memory_available(void) {
  FILE *f = fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  fclose(f);
  return (uint64_t)kib * 1024;
}

static const size_t HugePageSize = 2 * 1024 * 1024;

// Every mapping is rounded up to whole huge pages, so that release needs only
// the requested size whichever way the pages were obtained.
static size_t huge_rounded(size_t size) { return (size + HugePageSize - 1) & ~(HugePageSize - 1); }

void *pages_alloc(size_t size, bool large_pages, bool *got_large) {
  if (got_large) *got_large = false;
  if (size == 0) return nullptr;
  size_t rounded = huge_rounded(size);
#ifdef MAP_HUGETLB
  if (large_pages) {
    void *p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
    if (p != MAP_FAILED) {
      if (got_large) *got_large = true;
      return p;
    }
  }
#endif
  void *p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Transparent huge pages cut TLB misses on the big tables where allowed;
  // where the system grants them they count as large pages.
  if (large_pages && madvise(p, rounded, MADV_HUGEPAGE) == 0 && transparent_huge_pages_enabled() &&
      got_large)
    *got_large = true;
#endif
  return p;
}

void pages_free(void *p, size_t size) {
  if (p) munmap(p, huge_rounded(size));
}

bool file_map(const char *path, MappedFile *out) {
  out->data = nullptr;
  out->size = 0;
  // Non-blocking: a pipe put in a table's place must not hold the open.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return false;
  }
  void *p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  out->data = (const uint8_t *)p;
  out->size = (size_t)st.st_size;
  return true;
}

void file_unmap(MappedFile *f) {
  if (f->data) munmap((void *)f->data, f->size);
  f->data = nullptr;
  f->size = 0;
}

int64_t file_size(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (int64_t)st.st_size;
}

static bool null_device(const struct stat *st) {
  struct stat null;
  return S_ISCHR(st->st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st->st_rdev == null.st_rdev;
}

static bool never_waits(const struct stat *st) { return S_ISREG(st->st_mode) || null_device(st); }

FILE *file_open_append(const char *path, FileOpenResult *result) {
  *result = FILE_NOT_REGULAR;
  // Looked at before it is opened: opening a pipe with no reader waits for
  // one, and opening a device can have effects of its own.
  struct stat st;
  if (stat(path, &st) == 0 && !never_waits(&st)) return nullptr;
  // Non-blocking, in case a pipe took the name's place since.
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != ENXIO) *result = FILE_OPEN_FAILED;  // ENXIO: a pipe without a reader
    return nullptr;
  }
  struct stat in;
  const bool input_is_file = fstat(0, &in) == 0 && S_ISREG(in.st_mode);
  if (fstat(fd, &st) != 0 || !never_waits(&st))
    *result = FILE_NOT_REGULAR;
  else if (input_is_file && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
    *result = FILE_IS_INPUT;
  else if (FILE *f = fdopen(fd, "a")) {
    *result = FILE_OPENED;
    return f;
  } else
    *result = FILE_OPEN_FAILED;
  close(fd);
  return nullptr;
}

FILE *file_open_read(const char *path, FileOpenResult *result, int64_t *size) {
  *result = FILE_NOT_REGULAR;
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  // Non-blocking, in case a pipe took the name's place since.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *result = FILE_OPEN_FAILED;
    return nullptr;
  }
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (FILE *f = fdopen(fd, "rb")) {
      *result = FILE_OPENED;
      *size = (int64_t)st.st_size;
      return f;
    }
    *result = FILE_OPEN_FAILED;
  }
  close(fd);
  return nullptr;
}
