// How the tool leaves the process early. The library's steps never end the process: a step that
// meets a fatal problem writes its message and returns no value, and the tool then ends with
// exit status 33 through exit_run (a companion may go on with its next input instead).
#pragma once

#include <optional>
#include <utility>

// The one place the process is left early; a fuzzing build links one of its own.
[[noreturn]] void exit_run(int status);

// The value of a step that succeeded; otherwise the run ends with exit status 33, the step
// having written its message.
template <typename T>
T or_end_run(std::optional<T> value) {
  if (!value) exit_run(33);
  return std::move(*value);
}
inline void or_end_run(bool succeeded) {
  if (!succeeded) exit_run(33);
}

// Installed as the new-handler: an allocation that cannot be satisfied ends the run with
// "error: virtual memory exhausted" and exit status 33.
[[noreturn]] void alloc_or_exit();
void install_alloc_or_exit();
