/*
 * Writes the filter's prefixed, printf-formatted message to standard error and ends the process
 * with status.
 */
#include "filter_exit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void filter_exit(int status, const char* format, ...) {
  std::fputs("zelkpack-reloc-filter: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::exit(status);
}
