// The command line.
#pragma once

#include <optional>
#include <string>

// Made from the command line, read-only afterwards. The texts point into the arguments.
struct RunOptions {
  bool show_branches = false;    // -b
  bool write_listings = true;    // -n turns it off
  bool long_names = false;       // -l
  bool function_totals = false;  // -f
  const char* object_dir = nullptr;  // the argument after -o, or none
  const char* input_name = nullptr;  // the one file argument
};

// The options, or none after the usage line has been written (a wrong option, a second file
// argument, or none).
std::optional<RunOptions> parse_command_line(int argc, char** argv);

// The name of the input file with the given extension (".bb", ".da", ".bbg").
std::string derive_input_name(const char* object_dir, const char* input_name, const char* extension);
