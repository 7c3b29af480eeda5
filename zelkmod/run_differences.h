// What makes one run of an invocation differ from the first: its output, byte for byte, and the
// files it left in its copy of the --files folder.
#pragma once

#include <string>
#include <vector>

#include "program_run.h"

// Where other first differs from first: "at byte 12: 0x41 where the first run's has 0x42" (bytes
// counted from 0), "at byte 12: it ends
// there, the first run's goes on" or "... it goes on, the first run's ends there"; empty when
// they are the same.
std::string output_difference(const std::string& first, const std::string& other);

// One sentence for each way the run's output and files differ from the first run's.
std::vector<std::string> run_differences(const ProgramRun& first, const ProgramRun& other);
