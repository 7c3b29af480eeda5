// zelkmod's command line as a table: arguments and the command, files and run settings they make,
// or the exact error. The end-to-end test has one bad command line of each kind and the help
// texts; here is every run option's parsing and the edges of its values.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Maps each command to the word that described prints, both for the command itself and for a help
// topic; "?" covers a value outside the listed enumerators, which the switch does not return for.
std::string command_name(Command command) {
  switch (command) {
    case Command::none: return "none";
    case Command::help: return "help";
    case Command::info: return "info";
    case Command::relocs: return "relocs";
    case Command::check: return "check";
    case Command::run: return "run";
  }
  return "?";
}

// Lowercase hex with a 0x prefix and no padding, so 8 prints as 0x8 and the 32-bit value of -5 as
// 0xfffffffb; 24 bytes hold the prefix, up to 16 digits and the terminator.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The command line in a few words: the error, or the command with its files and, for run, the
// load addresses and every setting that is not the default.
std::string described(const CommandLine& line) {
  // An error replaces every other part, so a failing case's expected text is only "error: " and
  // the parser's message.
  if (!line.error.empty()) return "error: " + line.error;
  std::string text = command_name(line.command);
  // A plain help gives just "help"; the help flag is set when a topic goes with it, as in "help
  // check" or "check ... -h", and the topic is printed after "--help".
  if (line.help) text += " --help " + command_name(line.help_topic);
  if (!line.module.empty()) text += " " + line.module;
  if (!line.elf.empty()) text += " " + line.elf;
  // Other commands and any help request stop here, so "run --load 3 --help" shows no run settings
  // even though --load was read.
  if (line.command != Command::run || line.help) return text;
  const RunSettings& run = line.run;
  // The load list is always printed; with no --load the parser's default shows, one address, e.g.
  // "load 0x100000".
  text += " load";
  for (uint32_t address : run.load_addresses) text += " " + hex(address);
  // Both arguments appear once either is nonzero: "--args -0 1" prints 0x0 0x1. A negative
  // argument is kept as its 32-bit two's complement, so -2147483648 prints as 0x80000000.
  if (run.call.r0 != 0 || run.call.r1 != 0) text += " args " + hex(run.call.r0) + " " + hex(run.call.r1);
  if (run.below.at_minus_8 != 0 || run.below.at_minus_4 != 0)
    text += " below " + hex(run.below.at_minus_8) + " " + hex(run.below.at_minus_4);
  // cpu_given lets an explicit armv5te show although it is the default, so the text tells "--cpu
  // armv5te" apart from no --cpu; any model other than armv5te is printed as armv7-a.
  if (run.cpu_given || run.call.cpu != CpuModel::armv5te)
    text += run.call.cpu == CpuModel::armv5te ? " cpu armv5te" : " cpu armv7-a";
  // The stack is printed as the parser stored it, already rounded up to whole pages: 4097 bytes
  // shows as 0x2000.
  if (run.call.stack_size != DEFAULT_STACK_SIZE) text += " stack " + hex(run.call.stack_size);
  // The instruction limit is printed in decimal, so 0x1000000000000 shows as 281474976710656.
  if (run.call.max_instructions != DEFAULT_MAX_INSTRUCTIONS)
    text += " max " + std::to_string(run.call.max_instructions);
  if (!run.compare_elf.empty()) text += " compare " + run.compare_elf;
  // expect is printed when present, whatever its value, so "--expect 0" still gives "expect 0x0".
  if (run.expect) text += " expect " + hex(*run.expect);
  return text;
}

// One table row: the arguments handed to parse_command_line, without the program name, and the
// text described must give.
struct Case {
  std::vector<std::string> arguments;
  std::string line;
};

// Each row runs under a trace of its arguments joined by spaces, so a failing expectation names
// the command line it came from.
void expect_lines(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string arguments;
    for (const std::string& argument : c.arguments) arguments += " " + argument;
    SCOPED_TRACE(arguments);
    EXPECT_EQ(described(parse_command_line(c.arguments)), c.line);
  }
}

// A module given as "-" is kept as the file name "-"; "--" is not an end of options but an unknown
// option.
TEST(CommandLineTest, CommandsAndTheirFiles) {
  expect_lines({
      {{"info", "-"}, "info -"},
      {{"relocs", "m.mod"}, "relocs m.mod"},
      {{"check", "m.mod"}, "check m.mod"},
      {{"check", "m.mod", "m.elf"}, "check m.mod m.elf"},
      {{"-h"}, "help"},
      {{"help"}, "help"},
      {{"help", "check"}, "help --help check"},
      {{"help", "run", "info"}, "error: help takes at most one command"},
      // --help after a command wins over everything else there.
      {{"check", "--frob", "-h"}, "check --help check"},
      {{"run", "--load", "3", "--help"}, "run --help run"},
      {{"check"}, "error: check needs a MODULE"},
      {{"relocs", "a.mod", "--"}, "error: unknown option \"--\""},
  });
}

TEST(CommandLineTest, RunSettings) {
  // The one default load address, which every run row that gives no --load expects.
  const std::string page = "load 0x100000";  // the default load address
  expect_lines({
      {{"run", "m.mod"}, "run m.mod " + page},
      {{"run", "-"}, "run - " + page},
      {{"run", "--cpu", "armv7-a", "m.mod"}, "run m.mod " + page + " cpu armv7-a"},
      {{"run", "m.mod", "--cpu", "armv5te"}, "run m.mod " + page + " cpu armv5te"},
      {{"run", "m.mod", "--load", "0x2000", "--load", "8", "--load", "0XFFFFFFFC"},
       "run m.mod load 0x2000 0x8 0xfffffffc"},
      {{"run", "m.mod", "--args", "-5", "0x10"}, "run m.mod " + page + " args 0xfffffffb 0x10"},
      {{"run", "m.mod", "--args", "-2147483648", "4294967295"}, "run m.mod " + page + " args 0x80000000 0xffffffff"},
      {{"run", "m.mod", "--args", "-0", "1"}, "run m.mod " + page + " args 0x0 0x1"},
      {{"run", "m.mod", "--below", "7", "-1"}, "run m.mod " + page + " below 0x7 0xffffffff"},
      // The stack is whole pages.
      {{"run", "m.mod", "--stack", "4096"}, "run m.mod " + page + " stack 0x1000"},
      {{"run", "m.mod", "--stack", "4097"}, "run m.mod " + page + " stack 0x2000"},
      {{"run", "m.mod", "--stack", "0x10000000"}, "run m.mod " + page + " stack 0x10000000"},
      {{"run", "m.mod", "--max-instructions", "1"}, "run m.mod " + page + " max 1"},
      {{"run", "m.mod", "--max-instructions", "0x1000000000000"}, "run m.mod " + page + " max 281474976710656"},
      {{"run", "m.mod", "--compare", "m.elf"}, "run m.mod " + page + " compare m.elf"},
      {{"run", "m.mod", "--expect", "0"}, "run m.mod " + page + " expect 0x0"},
      {{"run", "m.mod", "--expect", "-42"}, "run m.mod " + page + " expect 0xffffffd6"},
      {{"run", "m.mod", "--expect", "0xFFFFFFFF"}, "run m.mod " + page + " expect 0xffffffff"},
      // An option's value may look like an option.
      {{"run", "m.mod", "--compare", "--load"}, "run m.mod " + page + " compare --load"},
  });
}

// Each row expects only the error text, since described prints nothing else once the parser
// reports an error.
TEST(CommandLineTest, RunErrors) {
  expect_lines({
      {{"run", "--load", "0x2000"}, "error: run needs a MODULE"},
      {{"run", "m.mod", "n.mod"}, "error: unexpected argument \"n.mod\""},
      {{"run", "m.mod", "--frob"}, "error: unknown option \"--frob\""},
      {{"run", "m.mod", "--load"}, "error: option --load needs a value"},
      {{"run", "m.mod", "--below", "1"}, "error: option --below needs two values"},
      {{"run", "m.mod", "--load", "4"},
       "error: --load: load address 0x00000004 is not word-aligned with room for two words below it"},
      {{"run", "m.mod", "--load", ""}, "error: --load: \"\" is not a 32-bit address"},
      {{"run", "m.mod", "--load", "0x"}, "error: --load: \"0x\" is not a 32-bit address"},
      {{"run", "m.mod", "--load", "+8"}, "error: --load: \"+8\" is not a 32-bit address"},
      {{"run", "m.mod", "--load", " 8"}, "error: --load: \" 8\" is not a 32-bit address"},
      {{"run", "m.mod", "--load", "8k"}, "error: --load: \"8k\" is not a 32-bit address"},
      {{"run", "m.mod", "--load", "-8"}, "error: --load: \"-8\" is not a 32-bit address"},
      {{"run", "m.mod", "--args", "-2147483649", "0"}, "error: --args: \"-2147483649\" is not a 32-bit number"},
      {{"run", "m.mod", "--args", "4294967296", "0"}, "error: --args: \"4294967296\" is not a 32-bit number"},
      {{"run", "m.mod", "--args", "--", "0"}, "error: --args: \"--\" is not a 32-bit number"},
      {{"run", "m.mod", "--below", "1", "y"}, "error: --below: \"y\" is not a 32-bit number"},
      {{"run", "m.mod", "--expect"}, "error: option --expect needs a value"},
      {{"run", "m.mod", "--expect", "4294967296"}, "error: --expect: \"4294967296\" is not a 32-bit number"},
      {{"run", "m.mod", "--expect", "42x"}, "error: --expect: \"42x\" is not a 32-bit number"},
      {{"run", "m.mod", "--cpu", "ARMv7-A"}, "error: --cpu: \"ARMv7-A\" is neither armv5te nor armv7-a"},
      {{"run", "m.mod", "--stack", "-4096"},
       "error: --stack: \"-4096\" is not a number of bytes from 4096 to 0x10000000"},
      {{"run", "m.mod", "--max-instructions", "0x1000000000001"},
       "error: --max-instructions: \"0x1000000000001\" is not a number from 1 to 2^48"},
      {{"run", "m.mod", "--max-instructions", "99999999999999999999"},
       "error: --max-instructions: \"99999999999999999999\" is not a number from 1 to 2^48"},
      // The first wrong option is the one named.
      {{"run", "m.mod", "--cpu", "x", "--stack", "1"}, "error: --cpu: \"x\" is neither armv5te nor armv7-a"},
  });
}

// --profile comes with --compare, as --coverage does, and not with --gdb.
TEST(CommandLineTest, ProfileOption) {
  // Each --profile rule is checked: it needs --compare, it cannot go with --gdb, and its file name
  // must not be empty.
  expect_lines({
      {{"run", "m.mod", "--profile", "p.callgrind"},
       "error: --profile needs --compare ELF, whose symbols and line tables name the functions"},
      {{"run", "m.mod", "--compare", "m.elf", "--profile", "p.callgrind", "--gdb", "0"},
       "error: --profile profiles a whole run, not one under gdb: leave out --gdb"},
      {{"run", "m.mod", "--compare", "m.elf", "--profile", ""}, "error: --profile: the file's name is empty"},
  });
  // described prints no profile file, so the accepted case is checked on the parsed fields
  // directly.
  CommandLine line = parse_command_line({"run", "m.mod", "--compare", "m.elf", "--profile", "p.callgrind"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.run.profile_file, "p.callgrind");
}

}  // namespace
