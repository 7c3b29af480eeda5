#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace {

struct Named {
  const char* name;
  Command command;
};

constexpr Named COMMANDS[] = {{"help", Command::help},
                              {"info", Command::info},
                              {"relocs", Command::relocs},
                              {"check", Command::check},
                              {"run", Command::run}};

Command command_named(const std::string& name) {
  for (const Named& named : COMMANDS)
    if (name == named.name) return named.command;
  return Command::none;
}

// A number in decimal or, after 0x, in hexadecimal, with nothing after it.
std::optional<unsigned long long> parse_unsigned(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0)) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_address(const std::string& text) {
  std::optional<unsigned long long> value = parse_unsigned(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// A register value: a 32-bit number, or a negative decimal one taken as two's complement.
std::optional<uint32_t> parse_register_value(const std::string& text) {
  if (!text.empty() && text[0] == '-') {
    std::optional<unsigned long long> magnitude = parse_unsigned(text.substr(1));
    if (!magnitude || *magnitude > 0x80000000ull) return std::nullopt;
    return static_cast<uint32_t>(0u - static_cast<uint32_t>(*magnitude));
  }
  return parse_address(text);
}

bool is_help(const std::string& argument) { return argument == "--help" || argument == "-h"; }

void parse_run(const std::vector<std::string>& arguments, CommandLine& line) {
  RunSettings& run = line.run;
  size_t i = 1;
  auto value = [&](const char* option) -> const std::string* {
    if (i + 1 >= arguments.size()) {
      line.error = std::string("option ") + option + " needs a value";
      return nullptr;
    }
    return &arguments[++i];
  };
  for (; i < arguments.size() && line.error.empty(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--load") {
      const std::string* text = value("--load");
      if (!text) break;
      std::optional<uint32_t> address = parse_address(*text);
      if (!address) line.error = "--load: \"" + *text + "\" is not a 32-bit address";
      else if (std::string problem = load_address_problem(*address); !problem.empty())
        line.error = "--load: " + problem;
      else run.load_addresses.push_back(*address);
    } else if (argument == "--args" || argument == "--below") {
      const std::string* first = value(argument.c_str());
      const std::string* second = first ? value(argument.c_str()) : nullptr;
      if (!second) {
        line.error = "option " + argument + " needs two values";
        break;
      }
      std::optional<uint32_t> a = parse_register_value(*first), b = parse_register_value(*second);
      if (!a || !b) {
        line.error = argument + ": \"" + (a ? *second : *first) + "\" is not a 32-bit number";
      } else if (argument == "--args") {
        run.call.r0 = *a;
        run.call.r1 = *b;
      } else {
        run.below = {*a, *b};
      }
    } else if (argument == "--cpu") {
      const std::string* text = value("--cpu");
      if (!text) break;
      if (*text == "armv5te") run.call.cpu = CpuModel::armv5te;
      else if (*text == "armv7-a") run.call.cpu = CpuModel::armv7a;
      else line.error = "--cpu: \"" + *text + "\" is neither armv5te nor armv7-a";
      run.cpu_given = true;
    } else if (argument == "--stack") {
      const std::string* text = value("--stack");
      if (!text) break;
      std::optional<unsigned long long> size = parse_unsigned(*text);
      if (!size || *size < EMULATOR_PAGE || *size > MAX_STACK_SIZE)
        line.error = "--stack: \"" + *text + "\" is not a number of bytes from 4096 to 0x10000000";
      else  // whole pages, as the emulator maps them
        run.call.stack_size = static_cast<uint32_t>((*size + EMULATOR_PAGE - 1) & ~uint64_t(EMULATOR_PAGE - 1));
    } else if (argument == "--max-instructions") {
      const std::string* text = value("--max-instructions");
      if (!text) break;
      std::optional<unsigned long long> limit = parse_unsigned(*text);
      if (!limit || *limit == 0 || *limit > (1ull << 48))
        line.error = "--max-instructions: \"" + *text + "\" is not a number from 1 to 2^48";
      else run.call.max_instructions = *limit;
    } else if (argument == "--compare") {
      const std::string* text = value("--compare");
      if (text) run.compare_elf = *text;
    } else if (argument == "--gdb") {
      const std::string* text = value("--gdb");
      if (!text) break;
      std::optional<unsigned long long> port = parse_unsigned(*text);
      if (!port || *port > 65535) line.error = "--gdb: \"" + *text + "\" is not a port number from 0 to 65535";
      else run.gdb_port = static_cast<uint16_t>(*port);
    } else if (argument.starts_with("-") && argument != "-") {
      line.error = "unknown option \"" + argument + "\"";
    } else if (line.module.empty()) {
      line.module = argument;
    } else {
      line.error = "unexpected argument \"" + argument + "\"";
    }
  }
  if (line.error.empty() && line.module.empty()) line.error = "run needs a MODULE";
  // A gdb session debugs one run.
  if (line.error.empty() && run.gdb_port && run.load_addresses.size() > 1)
    line.error = "--gdb debugs one run: give at most one --load";
  if (line.error.empty() && run.gdb_port && !run.compare_elf.empty())
    line.error = "--gdb debugs one run: it does not go with --compare";
  if (run.load_addresses.empty()) run.load_addresses.push_back(DEFAULT_LOAD_ADDRESS);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  if (arguments.empty()) {
    line.error = "no command given";
    return line;
  }
  if (is_help(arguments[0])) {
    line.command = Command::help;
    return line;
  }
  line.command = command_named(arguments[0]);
  if (line.command == Command::none) {
    line.error = "unknown command \"" + arguments[0] + "\"";
    return line;
  }
  // --help anywhere after a subcommand asks for its help, whatever else is there.
  for (size_t i = 1; i < arguments.size(); ++i)
    if (is_help(arguments[i])) {
      line.help = true;
      line.help_topic = line.command;
      return line;
    }

  if (line.command == Command::help) {
    if (arguments.size() > 2) line.error = "help takes at most one command";
    else if (arguments.size() == 2) {
      line.help = true;
      line.help_topic = command_named(arguments[1]);
      if (line.help_topic == Command::none)
        line.error = "unknown command \"" + arguments[1] + "\"";
    }
    return line;
  }
  if (line.command == Command::run) {
    parse_run(arguments, line);
    return line;
  }

  // info, relocs and check take files only.
  std::vector<std::string> files;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].starts_with("-") && arguments[i] != "-") {
      line.error = "unknown option \"" + arguments[i] + "\"";
      return line;
    }
    files.push_back(arguments[i]);
  }
  size_t most = line.command == Command::check ? 2 : 1;
  if (files.empty()) line.error = arguments[0] + " needs a MODULE";
  else if (files.size() > most) line.error = "unexpected argument \"" + files[most] + "\"";
  else {
    line.module = files[0];
    if (files.size() == 2) line.elf = files[1];
  }
  return line;
}

std::string usage_text() {
  return "usage: zelkmod <command> [<arguments>]\n"
         "\n"
         "Looks inside a ZELK module (.mod), checks it and runs it on an emulated ARM CPU.\n"
         "\n"
         "  info MODULE           the parameter words, the layout and the prologue\n"
         "  relocs MODULE         every relocation table entry and the word it names\n"
         "  check MODULE [ELF]    every problem of the module, and against its ELF file\n"
         "  run MODULE [options]  loads the module as the handset does and runs it\n"
         "  help [COMMAND]        this text, or the help of a command\n"
         "\n"
         "zelkmod COMMAND --help shows the options of a command.\n";
}

std::string command_help(Command command) {
  switch (command) {
    case Command::info:
      return "usage: zelkmod info MODULE\n"
             "\n"
             "Shows the module's four parameter words by name, the image size, where the\n"
             "relocation table and .bss lie, the number of table entries, the entry offset and\n"
             "its state (ARM or Thumb), and whether the 156-byte prologue is the standard one.\n";
    case Command::relocs:
      return "usage: zelkmod relocs MODULE\n"
             "\n"
             "One line per relocation table entry: the image offset it names, the link-time\n"
             "word stored there and the image offset that word points to, or \"outside the\n"
             "image\".\n";
    case Command::check:
      return "usage: zelkmod check MODULE [ELF]\n"
             "\n"
             "Lists every problem of the module: a prologue that is not the standard one,\n"
             "inconsistent parameter words, table entries that are unaligned, outside the\n"
             "image, inside the table or given twice, and (as warnings) relocated words that\n"
             "point outside the image. With the ELF file the module was made from, also the\n"
             "image bytes that differ from the ELF's sections and the absolute words that no\n"
             "table entry names. Exit status 0 when no error is found, 1 otherwise.\n";
    case Command::run:
      return "usage: zelkmod run MODULE [options]\n"
             "\n"
             "Places the module at a load address as the handset does, with two words below\n"
             "it, enters it at its first byte in ARM state with r0, r1 and a stack, and runs it\n"
             "until the entry point returns. Prints r0 and the instructions executed, or the\n"
             "fault that stopped the run.\n"
             "\n"
             "  --load ADDR            load address (repeatable; default 0x00100000)\n"
             "  --args R0 R1           r0 and r1 at entry (default 0 0)\n"
             "  --below W1 W2          the words at ADDR-8 and ADDR-4 (default 0 0)\n"
             "  --cpu armv5te|armv7-a  the core (default armv5te, or what the build attributes\n"
             "                         of the --compare ELF ask for)\n"
             "  --stack BYTES          the stack's size (default 0x10000, 64 KiB)\n"
             "  --max-instructions N   stop a run after N instructions (default 100000000)\n"
             "  --compare ELF          also run ELF at its link address and compare r0\n"
             "  --gdb PORT             wait for gdb on 127.0.0.1:PORT before the first\n"
             "                         instruction (0: a free port, printed)\n"
             "\n"
             "Numbers are decimal or hexadecimal after 0x; R0, R1, W1 and W2 may be negative.\n"
             "Exit status 0 when every run returned the same r0 (and the ELF's), 1 otherwise.\n";
    case Command::help:
      return "usage: zelkmod help [COMMAND]\n";
    case Command::none:
      break;
  }
  return usage_text();
}
