/* The runtime's side of semihosting: newlib's librdimon does the calls, and its standard streams
   must be opened (initialise_monitor_handles) before the first of them. Modules have no start
   files to do it, so the module links with --wrap for each system call that uses a stream or a
   descriptor, and the wrappers open them on the first call; rename is wrapped too (below). */
#include <stddef.h>
#include <sys/stat.h>

void initialise_monitor_handles(void);

int __real__open(const char *name, int flags, ...);
int __real__close(int file);
int __real__read(int file, void *bytes, size_t length);
int __real__write(int file, const void *bytes, size_t length);
int __real__lseek(int file, int offset, int whence);
int __real__fstat(int file, struct stat *status);
int __real__isatty(int file);
int _rename(const char *from, const char *to);

static void zelk_open_streams(void) {
  /* In .bss: each load of the module opens them anew. Set first, as opening them calls _open. */
  static int opened;
  if (opened) return;
  opened = 1;
  initialise_monitor_handles();
}

int __wrap__open(const char *name, int flags, int mode) {
  zelk_open_streams();
  return __real__open(name, flags, mode);
}

int __wrap__close(int file) {
  zelk_open_streams();
  return __real__close(file);
}

int __wrap__read(int file, void *bytes, size_t length) {
  zelk_open_streams();
  return __real__read(file, bytes, length);
}

int __wrap__write(int file, const void *bytes, size_t length) {
  zelk_open_streams();
  return __real__write(file, bytes, length);
}

int __wrap__lseek(int file, int offset, int whence) {
  zelk_open_streams();
  return __real__lseek(file, offset, whence);
}

int __wrap__fstat(int file, struct stat *status) {
  zelk_open_streams();
  return __real__fstat(file, status);
}

int __wrap__isatty(int file) {
  zelk_open_streams();
  return __real__isatty(file);
}

/* newlib's rename() links the new name and unlinks the old, and semihosting has no link: rename
   goes to librdimon's _rename, which renames on the host. */
int __wrap_rename(const char *from, const char *to) { return _rename(from, to); }
