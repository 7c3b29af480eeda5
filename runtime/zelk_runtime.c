/* The module side of the C library: the heap that malloc grows into, the constructor tables and
   the few system calls that newlib's stdio reaches. A module has no files, no process and no
   clock: output goes nowhere, input is empty, and exit and abort stop at the traps of
   zelk_traps.h, which zelkmod reports as exit(N) and abort(). Nothing here sets errno, so that
   modules without the C library can link it too. Built with ZELK_SEMIHOSTING, the system calls
   are newlib's librdimon's instead (zelk_semihosting.c), and only the heap and the tables stay. */
#include <stddef.h>
#include <sys/stat.h>

#include "zelk_runtime.h"
#include "zelk_traps.h"

/* The heap lives in the module's .bss; zelk_add_module defines it with the module's HEAP_SIZE. */
extern unsigned char zelk_heap[];
extern const unsigned long zelk_heap_size;

/* crtbegin.o would define it; modules link without start files. C++ static objects with
   destructors register them against it. */
void *__dso_handle = 0;

void *_sbrk(ptrdiff_t increment) {
  /* In .bss: each load of the module starts with an empty heap. */
  static unsigned long used;
  unsigned long left = zelk_heap_size - used;
  if (increment > 0 ? (unsigned long)increment > left : (unsigned long)-increment > used)
    return (void *)-1;
  void *start = zelk_heap + used;
  used += (unsigned long)increment;
  return start;
}

typedef void (*zelk_function)(void);

/* Set by the linker around the constructor tables, empty or not. */
extern zelk_function __preinit_array_start[], __preinit_array_end[];
extern zelk_function __init_array_start[], __init_array_end[];

void zelk_run_constructors(void) {
  static int done;
  if (done) return;
  done = 1;
  for (zelk_function *f = __preinit_array_start; f != __preinit_array_end; ++f) (*f)();
  for (zelk_function *f = __init_array_start; f != __init_array_end; ++f) (*f)();
}

/* exit() ends with the destructor table and then _fini, which crti.o would define. */
void _init(void) {}
void _fini(void) {}

#ifndef ZELK_SEMIHOSTING

int _write(int file, const char *bytes, int length) {
  (void)file;
  (void)bytes;
  return length;
}

int _read(int file, char *bytes, int length) {
  (void)file;
  (void)bytes;
  (void)length;
  return 0;
}

int _close(int file) {
  (void)file;
  return -1;
}

int _lseek(int file, int offset, int whence) {
  (void)file;
  (void)offset;
  (void)whence;
  return 0;
}

/* Every stream is a character device, so stdio buffers it by line and never seeks. */
int _fstat(int file, struct stat *status) {
  (void)file;
  status->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int file) {
  (void)file;
  return 1;
}

int _getpid(void) { return 1; }

/* The traps that end the module: UDF with the number of zelk_traps.h, the value in r0. */
#define ZELK_TRAP(number, value)                                          \
  do {                                                                    \
    register int zelk_r0 __asm__("r0") = (value);                         \
    for (;;) __asm__ volatile("udf #%c0" : : "i"(number), "r"(zelk_r0)); \
  } while (0)

/* raise() with no handler reaches here: SIGABRT (6) is abort(); any other signal ends the module
   as exit(signal), as newlib's librdimon ends it. */
int _kill(int pid, int signal) {
  (void)pid;
  if (signal == 6) ZELK_TRAP(ZELK_TRAP_ABORT, signal);
  ZELK_TRAP(ZELK_TRAP_EXIT, signal);
}

void _exit(int status) { ZELK_TRAP(ZELK_TRAP_EXIT, status); }

#endif
