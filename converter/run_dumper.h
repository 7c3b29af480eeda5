// Running the object-file dumper: its command line, the listing file it writes and the lock that
// keeps two conversions in one directory apart.
#pragma once

#include <string>

#include "relocation_listing.h"
#include "step_result.h"

// The dumper's output goes to this file of the current directory.
constexpr const char* LISTING_FILE_NAME = "__tmpqelpfile__.tmp";

// The command line that runs the dumper with its output in the listing file.
std::string dumper_command_line(const std::string& dumper_command, const std::string& elf_path);

// Runs the dumper through the shell, reads its listing and removes the listing file again, except
// where a fault's listing stays for a look. The fault is the whole message to report.
StepResult<RelocationTable> read_relocation_table(const std::string& dumper_command,
                                                  const std::string& elf_path);
