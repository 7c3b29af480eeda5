// What a step of the filter made, or the fault that stopped it: its message and the exit status
// that the filter ends with. Only the filter's main writes a fault and ends the process.
#pragma once

#include <string>

template <typename T>
struct StepResult {
  T value{};
  std::string fault;  // the whole message with its line end; empty when the step succeeded
  int status = 0;     // with a fault: the filter's exit status
};

// A step that makes nothing of its own and may still meet a fault.
template <>
struct StepResult<void> {
  std::string fault;
  int status = 0;
};
