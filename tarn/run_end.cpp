#include "run_end.h"

#include <cstdio>
#include <new>

void end_run(const std::string& fault) {
  std::fwrite(fault.data(), 1, fault.size(), stderr);
  exit_run(FATAL_STATUS);
}

// The message has no line end by design.
void alloc_or_exit() {
  std::fputs("error: virtual memory exhausted", stderr);
  exit_run(FATAL_STATUS);
}

void install_alloc_or_exit() { std::set_new_handler(alloc_or_exit); }
