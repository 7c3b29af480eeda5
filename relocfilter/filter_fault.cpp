/*
 * Builds a fault's text: the filter's prefix followed by the printf-formatted message, returned
 * unprinted.
 */
#include "filter_fault.h"

#include <cstdarg>

#include "formatted.h"

std::string filter_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = "zelkpack-reloc-filter: " + vformatted(format, args);
  va_end(args);
  return message;
}
