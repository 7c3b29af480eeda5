// The converter's one way to stop: a message on standard error and exit status 1.
#pragma once

#include <string>

// Writes the printf-style message to standard error, removes a module file that this run has
// created, and ends the process with exit status 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The printf-style message as text, for code that reports a problem to its caller rather than
// ending the process.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every end of the process goes through here, so that a test or fuzzing build can link its own.
[[noreturn]] void end_process(int status);

// From the moment the module file exists until it is complete, a failure removes it, so that no
// partial module is left behind. Only regular files are ever removed.
void remove_module_on_failure(const char* path);
void keep_module();
