// How the filter ends a run on a problem of its own.
#pragma once

// The filter's own failures (a pipe, a read or a write that went wrong); chosen apart from the
// statuses a dumper usually gives, and from the 127 of a dumper that cannot be started.
constexpr int FILTER_FAILURE_STATUS = 125;
constexpr int DUMPER_NOT_STARTED_STATUS = 127;
constexpr int USAGE_STATUS = 2;

// Writes "zelkpack-reloc-filter: " and the formatted message to standard error and exits.
[[noreturn]] void filter_exit(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
