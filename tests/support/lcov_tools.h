// lcov and genhtml as the tests run them, with the settings their version takes: lcov 1 reads
// branch coverage from lcov_branch_coverage; lcov 2 calls it branch_coverage (the old name earns
// a warning) and is told not to derive each function's end line from the lines after it, which
// it does with a warning, as the tracefiles name no end lines.
#pragma once

#include <string>
#include <vector>

// The major version that lcov or genhtml (a path or a name) gives, 0 when it does not say.
int lcov_major_version(const std::string& program);

// lcov, the branch and end-line settings of its version, and the arguments.
std::vector<std::string> lcov_command(const std::string& lcov, const std::vector<std::string>& arguments);

// genhtml --branch-coverage, the end-line setting of lcov 2, and the arguments.
std::vector<std::string> genhtml_command(const std::string& genhtml, const std::vector<std::string>& arguments);
