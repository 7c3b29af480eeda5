// Run-wide settings of the reporter and the ways in which a run ends early.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct RunOptions {
  bool show_branches = false;    // -b
  bool write_listings = true;    // -n turns it off
  bool long_names = false;       // -l
  bool function_totals = false;  // -f
  const char* object_dir = nullptr;  // the argument after -o, or none
  const char* input_name = nullptr;  // the one file argument
};

extern RunOptions run_options;

// Derived input names and streams, set by open_input_files and read by read_files.
extern std::string block_file_name;
extern std::string data_file_name;
extern std::string graph_file_name;
extern FILE* block_file;
extern FILE* data_file;  // none when the data file could not be opened
extern FILE* graph_file;

// Every early end of the reporter goes through exit_run, the one place the process is left.
[[noreturn]] void exit_run(int status);
[[noreturn]] void usage_exit();
[[noreturn]] void internal_error(int line, const char* function);
// A fatal problem outside the internal-error checks: the message, then exit status 33.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installed as the new-handler: every allocation of the reporter that cannot be satisfied ends
// the run here with "error: virtual memory exhausted" and exit status 33.
[[noreturn]] void alloc_or_exit();
void install_alloc_or_exit();
