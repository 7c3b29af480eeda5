// A built program started in the background, for tests that talk to it while it runs (a gdb
// session). Every wait is bounded, so that a program that hangs fails its test instead.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "process.h"

struct BackgroundProcess {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string out;
  std::string err;
};

// Starts argv[0] in cwd with standard input closed and both output streams piped.
BackgroundProcess start_background(const std::vector<std::string>& argv, const std::string& cwd);

// The first line of standard output, once it has come, waiting at most timeout_ms.
std::optional<std::string> wait_for_first_line(BackgroundProcess& process, int timeout_ms);

// Waits at most timeout_ms for the program to end, then kills it (its status is then 128 + 9),
// and returns what it wrote.
ProcessResult finish_background(BackgroundProcess& process, int timeout_ms);
