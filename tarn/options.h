// The command line.
#pragma once

#include <string>

#include "tarn_result.h"

// Made from the command line, read-only afterwards. The texts point into the arguments.
struct RunOptions {
  bool show_branches = false;    // -b
  bool write_listings = true;    // -n turns it off
  bool long_names = false;       // -l
  bool function_totals = false;  // -f
  const char* object_dir = nullptr;  // the argument after -o, or none
  const char* input_name = nullptr;  // the one file argument
  int version_requests = 0;          // -v, each of which writes the version banner
};

// The options; or, for a wrong option, a second file argument or none, the fault of the usage line
// after the banners of the -v options before it.
StepResult<RunOptions> parse_command_line(int argc, char** argv);

// "KRP tarn version 1.5" and a line end for each -v, written before anything else of the run.
std::string version_banners(const RunOptions& options);

// The name of the input file with the given extension (".bb", ".da", ".bbg").
std::string derive_input_name(const char* object_dir, const char* input_name, const char* extension);
