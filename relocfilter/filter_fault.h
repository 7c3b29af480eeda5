// The exit statuses of the filter and the messages of its own faults.
#pragma once

#include <string>

// The filter's own failures (a pipe, a read or a write that went wrong); chosen apart from the
// statuses a dumper usually gives, and from the 127 of a dumper that cannot be started.
constexpr int FILTER_FAILURE_STATUS = 125;
constexpr int DUMPER_NOT_STARTED_STATUS = 127;
constexpr int USAGE_STATUS = 2;
// -h and --help; any other run ends with the dumper's own status.
constexpr int HELP_STATUS = 0;

// "zelkpack-reloc-filter: " and the formatted message: the text of a fault.
std::string filter_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
