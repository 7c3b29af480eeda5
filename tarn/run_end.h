// How the tool leaves the process early. The library's steps never end the process: a step that
// meets a fatal problem returns its message, and the tool's main writes it and ends with
// FATAL_STATUS (a companion may go on with its next input instead).
#pragma once

#include <string>
#include <utility>

#include "tarn_result.h"

// The exit status of every run that a fault ends, the memory message's included.
constexpr int FATAL_STATUS = 33;

// The one place the process is left early; a fuzzing build links one of its own.
[[noreturn]] void exit_run(int status);

// For a tool's main: writes the fault to standard error and ends the run with FATAL_STATUS.
[[noreturn]] void end_run(const std::string& fault);

// For a tool's main: the value of a step that succeeded; otherwise the run ends with its fault.
template <typename T>
T or_end_run(StepResult<T> result) {
  if (failed(result)) end_run(result.fault);
  return std::move(result.value);
}

// Installed as the new-handler: an allocation that cannot be satisfied ends the run with
// "error: virtual memory exhausted" and FATAL_STATUS. It cannot return a fault: the allocation
// that failed has no caller waiting for one.
[[noreturn]] void alloc_or_exit();
void install_alloc_or_exit();
