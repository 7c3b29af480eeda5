#include "formatted.h"

#include <cstdio>

std::string vformatted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // vsnprintf writes the zero byte too: one more than the text, into the string's own.
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatted(format, args);
  va_end(args);
  return text;
}

std::string hex32(uint32_t value) { return formatted("0x%08x", static_cast<unsigned>(value)); }
