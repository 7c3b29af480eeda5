// lcov and genhtml as the tests run them, with the settings the machine's lcov takes: lcov 1
// reads branch coverage from lcov_branch_coverage; lcov 2 calls it branch_coverage (the old name
// earns a warning) and is told not to derive each function's end line from the lines after it,
// which it does with a warning, as the tracefiles name no end lines.
#pragma once

#include <string>
#include <vector>

// The major version of the lcov on PATH, 0 when it does not say.
int lcov_major_version();

// "lcov" and the arguments, with the branch and end-line settings of the machine's lcov.
std::vector<std::string> lcov_command(std::vector<std::string> arguments);

// "genhtml --branch-coverage" and the arguments, with the end-line setting of lcov 2.
std::vector<std::string> genhtml_command(std::vector<std::string> arguments);
