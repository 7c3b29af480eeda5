// What a step of the reporter made, or the message of the fault that stopped it. Only the tool's
// main reports a fault and ends the process, so a companion can go on with its next input.
// (The reporter shares no code with the converter; this is the same shape as the converter's.)
#pragma once

#include <string>
#include <utility>

template <typename T>
struct StepResult {
  T value{};
  std::string fault;  // the whole message with its line ends; empty when the step succeeded
};

// The value of a step that makes nothing but may fail.
struct Done {};

template <typename T>
bool failed(const StepResult<T>& result) {
  return !result.fault.empty();
}

// A failed step's fault, as the result of a step of another value.
template <typename T, typename U>
StepResult<T> fault_of(const StepResult<U>& result) {
  return {T{}, result.fault};
}

template <typename T>
StepResult<T> fault(std::string message) {
  return {T{}, std::move(message)};
}
