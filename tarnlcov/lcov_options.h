// The command line of tarn-lcov.
#pragma once

#include <string>
#include <vector>

#include "tarn_result.h"

struct LcovOptions {
  const char* object_dir = nullptr;  // the argument after the last -o, as tarn takes it
  std::string test_name;             // the argument after -t, with its non-word characters as '_'
  std::vector<const char*> inputs;   // every file argument, in command-line order
  bool test_name_changed = false;    // a character of the test name was written as '_'
};

constexpr const char* lcov_usage = "tarn-lcov [-o OBJDIR] [-t TESTNAME] FILE...\n";

constexpr const char* test_name_warning =
    "tarn-lcov: characters other than letters, digits and '_' in the test name are written as '_'\n";

// The options, or the usage line as the fault (an unknown option, -t without a name, no file
// argument). A test name with characters other than letters, digits and '_' is kept with '_' in
// their place, and test_name_warning is then written, as lcov's tools do.
StepResult<LcovOptions> parse_lcov_command_line(int argc, char** argv);
