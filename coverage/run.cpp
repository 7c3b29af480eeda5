/*
 * Holds the run-wide options, the derived input names and their streams, and the ways a run ends
 * early. Each early end writes its message to standard error and leaves through exit_run with
 * status 33.
 */
#include "run.h"

#include <cstdarg>
#include <new>

RunOptions run_options;

std::string block_file_name;
std::string data_file_name;
std::string graph_file_name;
FILE* block_file = nullptr;
FILE* data_file = nullptr;
FILE* graph_file = nullptr;

void usage_exit() {
  std::fputs("tarn [-b] [-v] [-n] [-l] [-f] [-o OBJDIR] file\n", stderr);
  exit_run(33);
}

void internal_error(int line, const char* function) {
  // The line is the caller's own number, and the program name goes in as the first argument.
  std::fprintf(stderr, "%s:%d: Internal compiler error in function %s\n", "tarn", line, function);
  exit_run(33);
}

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  exit_run(33);
}

// The message has no line end by design.
void alloc_or_exit() {
  std::fputs("error: virtual memory exhausted", stderr);
  exit_run(33);
}

void install_alloc_or_exit() { std::set_new_handler(alloc_or_exit); }
