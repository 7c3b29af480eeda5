// zelkmod run --expect: the value that every run must return, and how r0 is shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The exit status of `zelkmod run --expect VALUE` when every run returned the same r0 (and the
// ELF too, with --compare), but not VALUE. A run that does not return, or runs that disagree,
// end with 1 as without --expect.
constexpr int EXIT_UNEXPECTED_VALUE = 3;

// r0 as zelkmod shows it: "r0 = 0x0000002a (42)".
std::string r0_text(uint32_t r0);

// Once every run returned `returned`: prints whether that is `expected`, and gives the exit
// status (0 or EXIT_UNEXPECTED_VALUE).
int judge_expected(uint32_t expected, uint32_t returned, FILE* out);
