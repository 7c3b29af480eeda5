// zelkmod run --expect: the value that every run must return, and how r0 is shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "program_run.h"

// The exit status of `zelkmod run` when every run ended the same way (and the ELF too, with
// --compare), but not as --expect or --expect-exit asks. Runs that do not finish, that disagree
// or that abort end with 1 as without them.
constexpr int EXIT_UNEXPECTED_VALUE = 3;

// r0 as zelkmod shows it: "r0 = 0x0000002a (42)".
std::string r0_text(uint32_t r0);

// Once every run ended as `run` did: prints whether it returned `expected`, and gives the exit
// status (0 or EXIT_UNEXPECTED_VALUE). A run that ended with exit(N) did not return.
int judge_expected(uint32_t expected, const ProgramRun& run, FILE* out);
