/*
 * Builds lcov and genhtml command lines whose branch and end-line options depend on the tool's
 * major version, which every call learns afresh by running the tool with --version.
 */
#include "lcov_tools.h"

#include <regex>

#include "process.h"

int lcov_major_version(const std::string& program) {
  ProcessResult said = run_process({program, "--version"}, ".");
  std::smatch m;
  // The match takes only the digits right after "version ", so it stops at the first dot. A failed
  // run or no match gives 0, and 0 selects the version 1 options.
  if (said.exit_status != 0 || !std::regex_search(said.out, m, std::regex("version ([0-9]+)"))) return 0;
  return std::stoi(m[1]);
}

std::vector<std::string> lcov_command(const std::string& lcov, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{lcov};
  if (lcov_major_version(lcov) < 2) {
    command.insert(command.end(), {"--rc", "lcov_branch_coverage=1"});
  } else {
    command.insert(command.end(), {"--rc", "branch_coverage=1", "--rc", "derive_function_end_line=0"});
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::string> genhtml_command(const std::string& genhtml, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{genhtml, "--branch-coverage"};
  if (lcov_major_version(genhtml) >= 2) command.insert(command.end(), {"--rc", "derive_function_end_line=0"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}
