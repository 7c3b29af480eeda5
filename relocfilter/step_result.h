// What a step of the filter made, or the fault that stopped it: its message and the exit status
// that the filter ends with. Only the filter's main writes a fault and ends the process.
// (The same shape as the converter's, with the status that the filter's faults differ in.)
#pragma once

#include <string>
#include <utility>

template <typename T>
struct StepResult {
  T value{};
  std::string fault;  // the whole message with its line end; empty when the step succeeded
  int status = 0;     // with a fault: the filter's exit status
};

// The value of a step that makes nothing but may fail.
struct Done {};

template <typename T>
bool failed(const StepResult<T>& result) {
  return !result.fault.empty();
}

// A failed step's fault and status, as the result of a step of another value.
template <typename T, typename U>
StepResult<T> fault_of(const StepResult<U>& result) {
  return {T{}, result.fault, result.status};
}

template <typename T>
StepResult<T> fault(int status, std::string message) {
  return {T{}, std::move(message), status};
}
