// zelkmod run --expect: the value that every run must return, and how r0 is shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "exit_status.h"
#include "program_run.h"


// r0 as zelkmod shows it: "r0 = 0x0000002a (42)".
std::string r0_text(uint32_t r0);

// Once every run ended as `run` did: prints whether it returned `expected`, and gives the exit
// status (0 or EXIT_UNEXPECTED_VALUE). A run that ended with exit(N) did not return.
int judge_expected(uint32_t expected, const ProgramRun& run, FILE* out);
