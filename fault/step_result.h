// What a step made, or the message of the fault that stopped it: the one shape of a fault in the
// libraries. Only a tool's main reports a fault and ends the process, so a companion can go on
// with its next input.
#pragma once

#include <string>
#include <utility>

template <typename T>
struct StepResult {
  T value{};
  std::string fault;  // the whole message; empty when the step succeeded
  int status = 0;     // with a fault, for a tool whose exit status depends on it: that status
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
  return {T{}, result.fault, result.status};
}

template <typename T>
StepResult<T> fault(std::string message) {
  return {T{}, std::move(message)};
}

template <typename T>
StepResult<T> fault(int status, std::string message) {
  return {T{}, std::move(message), status};
}
