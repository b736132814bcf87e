// Windows implementation of the platform layer.
#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

void stdio_init(void) {
  // The runtime leaves a console or NUL unbuffered (one write per character);
  // every line is flushed explicitly, so full buffering is safe everywhere.
  // Output stays in text mode: lines end in CRLF as Windows programs expect.
  setvbuf(stdout, nullptr, _IOFBF, 16384);
}

// Input is read raw, past the runtime: no CRLF translation that would peek
// past a line's CR for the LF, and a Ctrl-Z byte is no end of input. The end
// of input is a pipe whose writer is gone or a file or console read of
// nothing. Any other failure is retried for a while before it counts as
// the end, and said on standard error: a client must not see the engine
// quit at once over a failure that passes.
size_t input_read(char *buf, size_t n) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (int tries = 0;; tries++) {
    DWORD got = 0;
    if (ReadFile(in, buf, n > 65536 ? 65536 : (DWORD)n, &got, nullptr)) return got;
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    if (err == ERROR_INVALID_HANDLE || tries == 100) {
      fprintf(stderr, "Standard input failed (system error %lu): no more input.\n",
              (unsigned long)err);
      return 0;
    }
    Sleep(10);
  }
}

// Only a pipe can be looked at without taking from it.
int input_wait(int ms) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(in) != FILE_TYPE_PIPE) return -1;
  for (int round = 0; round < 2; round++) {
    DWORD avail = 0;
    // A pipe whose writer is gone fails the peek: the read sees the end.
    // Any other failure: a pipe that cannot be looked at.
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1;
    if (avail) return 1;
    if (round == 0 && ms > 0) Sleep((DWORD)ms);
  }
  return 0;
}

int64_t now_ms(void) {
  // 100-nanosecond ticks since 1601; the Unix epoch is 11644473600 s later.
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return (int64_t)((ticks - 116444736000000000ULL) / 10000);
}

void sleep_ms(int ms) { Sleep((DWORD)ms); }

void mutex_init(PlatformMutex *m) { m->handle = CreateMutexA(nullptr, FALSE, nullptr); }
void mutex_destroy(PlatformMutex *m) {
  if (m->handle) CloseHandle(m->handle);
  m->handle = nullptr;
}
void mutex_lock(PlatformMutex *m) { WaitForSingleObject(m->handle, INFINITE); }
void mutex_unlock(PlatformMutex *m) { ReleaseMutex(m->handle); }

// An event is the kernel's own auto-reset event; the pointer is its handle.
PlatformEvent *event_create(void) {
  return (PlatformEvent *)CreateEventA(nullptr, FALSE, FALSE, nullptr);
}
void event_destroy(PlatformEvent *e) {
  if (e) CloseHandle((HANDLE)e);
}
void event_signal(PlatformEvent *e) { SetEvent((HANDLE)e); }
void event_wait(PlatformEvent *e) { WaitForSingleObject((HANDLE)e, INFINITE); }
bool event_wait_for(PlatformEvent *e, int ms) {
  return WaitForSingleObject((HANDLE)e, (DWORD)ms) == WAIT_OBJECT_0;
}

struct ThreadStart {
  void *(*fn)(void *);
  void *arg;
};

static DWORD WINAPI thread_trampoline(LPVOID p) {
  ThreadStart start = *(ThreadStart *)p;
  free(p);
  start.fn(start.arg);
  return 0;
}

bool thread_start(PlatformThread *t, void *(*fn)(void *), void *arg) {
  t->valid = false;
  ThreadStart *start = (ThreadStart *)malloc(sizeof(ThreadStart));
  if (!start) return false;
  start->fn = fn;
  start->arg = arg;
  // Same stack as on Linux: deep searches recurse far beyond the 1 MiB default.
  t->handle = CreateThread(nullptr, 8 * 1024 * 1024, thread_trampoline, start,
                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!t->handle) {
    free(start);
    return false;
  }
  t->valid = true;
  return true;
}

void thread_join(PlatformThread *t) {
  if (t->valid) {
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
  }
  t->valid = false;
}

// Optional kernel32 entry points, looked up by name so that the engine also
// starts where they are missing.
static FARPROC kernel32_function(const char *name) {
  HMODULE k32 = GetModuleHandleA("kernel32.dll");
  return k32 ? GetProcAddress(k32, name) : nullptr;
}

static size_t large_page_minimum(void) {
  static size_t minimum = (size_t)-1;
  if (minimum == (size_t)-1) {
    typedef SIZE_T(WINAPI * GetLargePageMinimumFn)(void);
    GetLargePageMinimumFn fn =
        (GetLargePageMinimumFn)(void *)kernel32_function("GetLargePageMinimum");
    minimum = fn ? (size_t)fn() : 0;
  }
  return minimum;
}

// Enables the lock-memory privilege in the process token. A token that does
// not hold the privilege at all is refused too (the adjustment then reports
// ERROR_NOT_ALL_ASSIGNED), so large pages are offered only where they can work.
static bool acquire_lock_memory_privilege(void) {
  LUID luid;
  if (!LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &luid)) return false;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const bool ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
                  GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  CloseHandle(token);
  return ok;
}

bool large_pages_available(void) {
  static int available = -1;
  if (available < 0) available = large_page_minimum() != 0 && acquire_lock_memory_privilege();
  return available != 0;
}

uint64_t system_memory_available(void) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? (uint64_t)status.ullAvailPhys : 0;
}

void *pages_alloc(size_t size, bool large_pages, bool *got_large) {
  if (got_large) *got_large = false;
  if (size == 0) return nullptr;
  const size_t lpm = large_pages ? large_page_minimum() : 0;
  if (lpm) {
    const size_t rounded = (size + lpm - 1) / lpm * lpm;
    void *p =
        VirtualAlloc(nullptr, rounded, MEM_LARGE_PAGES | MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p) {
      if (got_large) *got_large = true;
      return p;
    }
  }
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void pages_free(void *p, size_t) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

bool file_map(const char *path, MappedFile *out) {
  out->data = nullptr;
  out->size = 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  const uint64_t size = ((uint64_t)high << 32) | low;
  if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || size == 0) {
    CloseHandle(file);
    return false;
  }
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr);
  CloseHandle(file);  // the mapping keeps the file open
  if (!mapping) return false;
  void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // and the view keeps the mapping
  if (!view) return false;
  out->data = (const uint8_t *)view;
  out->size = (size_t)size;
  return true;
}

void file_unmap(MappedFile *f) {
  if (f->data) UnmapViewOfFile(f->data);
  f->data = nullptr;
  f->size = 0;
}

int64_t file_size(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &info)) return -1;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
}

static bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

FILE *file_open_append(const char *path, FileOpenResult *result) {
  // Opening a pipe or a device never waits here (a busy pipe fails at
  // once); what it is decides whether a write could wait.
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *result = FILE_OPEN_FAILED;
    return nullptr;
  }
  const DWORD type = GetFileType(h);
  // Of the character devices (console, serial and printer ports) only NUL.
  const bool null =
      type == FILE_TYPE_CHAR && (!_stricmp(path, "NUL") || !_stricmp(path, "\\\\.\\NUL"));
  if (type != FILE_TYPE_DISK && !null)
    *result = FILE_NOT_REGULAR;
  else if (!null && same_file(h, GetStdHandle(STD_INPUT_HANDLE)))
    *result = FILE_IS_INPUT;
  else {
    const int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_APPEND);
    *result = FILE_OPEN_FAILED;
    if (fd >= 0) {
      if (FILE *f = _fdopen(fd, "a")) {
        *result = FILE_OPENED;
        return f;
      }
      _close(fd);  // and the handle with it
      return nullptr;
    }
  }
  CloseHandle(h);
  return nullptr;
}

FILE *file_open_read(const char *path, FileOpenResult *result, int64_t *size) {
  // Opening a pipe or a device never waits here; only a disk file is read.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *result = FILE_OPEN_FAILED;
    return nullptr;
  }
  LARGE_INTEGER bytes;
  *result = FILE_NOT_REGULAR;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &bytes)) {
    *result = FILE_OPEN_FAILED;
    const int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fd >= 0) {
      if (FILE *f = _fdopen(fd, "rb")) {
        *result = FILE_OPENED;
        *size = (int64_t)bytes.QuadPart;
        return f;
      }
      _close(fd);  // and the handle with it
      return nullptr;
    }
  }
  CloseHandle(h);
  return nullptr;
}
