#include "fail.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The module file that a failure must remove; empty while there is none.
std::string module_to_remove;

}  // namespace

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (!module_to_remove.empty()) std::remove(module_to_remove.c_str());
  end_process(1);
}

std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void remove_module_on_failure(const char* path) {
  // A device such as /dev/full may serve as the module path; it must survive a failed write.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) module_to_remove = path;
}

void keep_module() { module_to_remove.clear(); }
