#include "run_end.h"

#include <cstdio>
#include <new>

// The message has no line end by design.
void alloc_or_exit() {
  std::fputs("error: virtual memory exhausted", stderr);
  exit_run(33);
}

void install_alloc_or_exit() { std::set_new_handler(alloc_or_exit); }
