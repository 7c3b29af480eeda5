// The dumper runs as a child process with its standard output into a pipe that the filter reads;
// its standard input and standard error are the filter's own.
#pragma once

#include <sys/types.h>

#include <string>

#include "step_result.h"

struct DumperProcess {
  pid_t pid = -1;
  int listing_fd = -1;  // the read end of the pipe
};

// Starts argv[0], looked up in PATH like a shell would, with the arguments that follow it. The
// fault of a dumper that cannot be started ends the filter with DUMPER_NOT_STARTED_STATUS, that
// of a pipe that cannot be made with FILTER_FAILURE_STATUS.
StepResult<DumperProcess> start_dumper(char* const argv[]);

// Waits for the dumper to end: its exit status, or 128 + the number of the signal that ended it.
StepResult<int> wait_for_dumper(pid_t pid);

// Runs argv[0] with the arguments that follow it to its end and returns all it printed.
StepResult<std::string> dumper_output(char* const argv[]);
