// zelkmod's command line: a subcommand and its arguments and options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"

enum class Command { none, help, info, relocs, check, run };

struct RunSettings {
  std::vector<uint32_t> load_addresses;  // in command-line order; one default when none given
  CallSettings call;
  bool cpu_given = false;   // --cpu; without it, --compare's ELF may choose the core
  WordsBelow below;
  std::string compare_elf;  // empty: no comparison
  std::optional<uint32_t> expect;  // --expect: the r0 every run must return
  std::optional<uint16_t> gdb_port;  // --gdb: the run waits for gdb on this port (0: any free one)
  bool quiet = false;       // only the program's output and the exit status
  std::optional<uint32_t> expect_exit;  // every run must end with exit(this)
  std::string files;        // the folder the program's files live in; empty: none
  std::optional<uint64_t> time;  // what time() answers; nothing: the time of the invocation
  std::string cmdline;      // what get_cmdline answers
  // --coverage: the tracefile that the first run's coverage is added to; empty: none.
  std::string coverage_file;
  std::string test_name;    // --test-name
  std::string source_root;  // --source-root; empty: the current directory
  bool memcheck = true;     // --memcheck, --no-memcheck: the memory checks on every run
  bool fail_on_leaks = false;  // blocks left at a run's end fail it
  // --profile: the file that the first run's profile is written to, in the callgrind format.
  std::string profile_file;
};

constexpr uint32_t DEFAULT_LOAD_ADDRESS = 0x00100000;

struct CommandLine {
  Command command = Command::none;
  bool help = false;      // --help on a subcommand, or help with a topic
  Command help_topic = Command::none;
  std::string module;
  std::string elf;        // check's optional ELF file
  RunSettings run;
  std::string error;      // what is wrong with the command line; empty when nothing is
};

// The arguments after the program name.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The overview of every subcommand, and the help of one.
std::string usage_text();
std::string command_help(Command command);
