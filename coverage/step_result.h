// What a step of the reporter made, or the message of the fault that stopped it. Only the tool's
// main reports a fault and ends the process, so a companion can go on with its next input.
#pragma once

#include <string>

template <typename T>
struct StepResult {
  T value{};
  std::string fault;  // the whole message with its line ends; empty when the step succeeded
};

// A step that makes nothing of its own and may still meet a fault.
template <>
struct StepResult<void> {
  std::string fault;
};
