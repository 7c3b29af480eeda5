#include "lcov_options.h"

#include <cstring>

#include "tracefile.h"

StepResult<LcovOptions> parse_lcov_command_line(int argc, char** argv) {
  LcovOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      options.inputs.push_back(arg);
    } else if (std::strcmp(arg, "-o") == 0) {
      // As in tarn: the next argument whatever it looks like, none when -o comes last, and a
      // later -o replaces an earlier one.
      options.object_dir = i + 1 < argc ? argv[++i] : nullptr;
    } else if (std::strcmp(arg, "-t") == 0 && i + 1 < argc) {
      // lcov reads a test name as word characters only.
      options.test_name = tracefile_test_name(argv[++i]);
      if (options.test_name != argv[i]) options.test_name_changed = true;
    } else {
      return fault<LcovOptions>(lcov_usage);
    }
  }
  if (options.inputs.empty()) return fault<LcovOptions>(lcov_usage);
  return {options, {}};
}
