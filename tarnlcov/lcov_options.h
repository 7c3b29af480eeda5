// The command line of tarn-lcov.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct LcovOptions {
  const char* object_dir = nullptr;  // the argument after the last -o, as tarn takes it
  std::string test_name;             // the argument after -t, with its non-word characters as '_'
  std::vector<const char*> inputs;   // every file argument, in command-line order
};

constexpr const char* lcov_usage = "tarn-lcov [-o OBJDIR] [-t TESTNAME] FILE...\n";

// The options, or none after the usage line has been written (an unknown option, -t without a
// name, no file argument). A test name with characters other than letters, digits and '_' is
// kept with '_' in their place and a warning, as lcov's tools do.
std::optional<LcovOptions> parse_lcov_command_line(int argc, char** argv);
