// zelkmod: looks inside a ZELK module, checks it, and runs it on an emulated ARM CPU.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "module_commands.h"
#include "run_command.h"

int main(int argc, char** argv) {
  // Skips argv[0], the program's name, when there is one; with argc 0 both ends are argv and the
  // list is empty.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine line = parse_command_line(arguments);
  if (!line.error.empty()) {
    std::fprintf(stderr, "zelkmod: %s\n", line.error.c_str());
    // Help for a bad command line goes to stderr: the general usage when no command or the help
    // command was given, otherwise the help for that command.
    std::fputs(line.command == Command::none || line.command == Command::help
                   ? usage_text().c_str()
                   : command_help(line.command).c_str(),
               stderr);
    return EXIT_USAGE;
  }
  if (line.command == Command::help || line.help) {
    // A help flag prints the help for its topic; the help command on its own prints the general
    // usage.
    std::fputs(line.help ? command_help(line.help_topic).c_str() : usage_text().c_str(), stdout);
    return EXIT_FINE;
  }
  switch (line.command) {
    case Command::info: return info_command(line.module, stdout, stderr);
    case Command::relocs: return relocs_command(line.module, stdout, stderr);
    case Command::check: return check_command(line.module, line.elf, stdout, stderr);
    case Command::run: return run_command(line.module, line.run, stdout, stderr);
    // Any other command value ends as a usage failure.
    default: return EXIT_USAGE;
  }
}
