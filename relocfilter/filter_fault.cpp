#include "filter_fault.h"

#include <cstdarg>
#include <cstdio>

std::string filter_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message = "zelkpack-reloc-filter: ";
  size_t prefix = message.size();
  message.resize(prefix + static_cast<size_t>(length > 0 ? length : 0));
  // vsnprintf writes the zero byte too: one more than the text, into the string's own.
  if (length > 0) std::vsnprintf(message.data() + prefix, static_cast<size_t>(length) + 1, format, again);
  va_end(again);
  return message;
}
