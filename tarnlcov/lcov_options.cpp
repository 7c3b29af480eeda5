#include "lcov_options.h"

#include <cstdio>
#include <cstring>

#include "tracefile.h"

std::optional<LcovOptions> parse_lcov_command_line(int argc, char** argv) {
  LcovOptions options;
  bool test_name_changed = false;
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
      if (options.test_name != argv[i]) test_name_changed = true;
    } else {
      std::fputs(lcov_usage, stderr);
      return std::nullopt;
    }
  }
  if (options.inputs.empty()) {
    std::fputs(lcov_usage, stderr);
    return std::nullopt;
  }
  if (test_name_changed)
    std::fprintf(stderr, "tarn-lcov: characters other than letters, digits and '_' in the test name are written as '_'\n");
  return options;
}
