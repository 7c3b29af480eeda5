// The profile on the terminal: where it was written, the run's instructions, and the functions
// with the most self instructions (every recursion level of a function together), with their
// share of the run, so that the answer is there without a viewer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profile.h"

constexpr size_t SUMMARY_FUNCTIONS = 5;

// "profile of load 0x00100000 written to app.callgrind: 495 instructions in 9 functions", then a
// line for each of the `most` busiest functions: "   156  31.5%  mix".
std::vector<std::string> profile_summary(const Profile& profile, uint32_t load_address, const std::string& path,
                                         size_t most = SUMMARY_FUNCTIONS);
