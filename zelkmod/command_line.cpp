/*
 * Turns zelkmod's arguments into a CommandLine. parse_command_line picks the subcommand from the
 * first argument and answers --help requests. It hands run to parse_run, while info, relocs and
 * check take only file names. parse_run walks the arguments against RUN_OPTIONS, where each entry
 * says how many values follow the option and which function checks them and stores them in
 * RunSettings. The first problem found becomes CommandLine::error and ends the parsing; after the
 * options, parse_run checks how the options combine and fills in the default load address.
 */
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

// Exact, case-sensitive match against COMMANDS; any other word, an empty one included, gives
// Command::none, which callers report as an unknown command.
Command command_named(const std::string& name) {
  for (const Named& named : COMMANDS)
    if (name == named.name) return named.command;
  return Command::none;
}

// A number in decimal or, after 0x, in hexadecimal, with nothing after it.
std::optional<unsigned long long> parse_unsigned(const std::string& text) {
  // Signs and a leading space are refused here because strtoull would otherwise accept them, and
  // would wrap "-1" to the largest value.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // A prefix alone is not hexadecimal: "0x" has size 2, so it is read in decimal, stops at the x
  // after the 0 and is refused by the check on end.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  // strtoull reports overflow only through errno, so errno is cleared first; a value too large for
  // unsigned long long is then refused rather than clamped.
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // Three refusals: overflow, characters left after the digits (as in "12k"), and no digits at
  // all, where end stays at the start of the digits.
  if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0)) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_address(const std::string& text) {
  std::optional<unsigned long long> value = parse_unsigned(text);
  // Anything above 0xFFFFFFFF, e.g. 0x100000000, is refused instead of being cut down to 32 bits.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// A register value: a 32-bit number, or a negative decimal one taken as two's complement.
std::optional<uint32_t> parse_register_value(const std::string& text) {
  // The minus sign is handled here, because parse_unsigned refuses it; the rest of the text may
  // itself be decimal or 0x hexadecimal, so "-0x10" is accepted.
  if (!text.empty() && text[0] == '-') {
    std::optional<unsigned long long> magnitude = parse_unsigned(text.substr(1));
    // The magnitude may reach 0x80000000, the most negative 32-bit value; "-2147483649" is
    // refused.
    if (!magnitude || *magnitude > 0x80000000ull) return std::nullopt;
    // Unsigned subtraction from zero wraps to the two's complement: "-1" gives 0xFFFFFFFF, "-16"
    // gives 0xFFFFFFF0.
    return static_cast<uint32_t>(0u - static_cast<uint32_t>(*magnitude));
  }
  return parse_address(text);
}

// Only these two exact spellings ask for help; "--help=x" counts as an unknown option.
bool is_help(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// What each option of run does with its values; the message of what is wrong with them, empty
// when nothing is.
std::string apply_load(const std::vector<std::string>& values, RunSettings& run) {
  // values holds exactly as many elements as the option's RUN_OPTIONS entry names, here one;
  // parse_run guarantees this before calling.
  std::optional<uint32_t> address = parse_address(values[0]);
  if (!address) return "--load: \"" + values[0] + "\" is not a 32-bit address";
  // An address that parses but that load_address_problem objects to is refused with its message.
  // Each --load appends, so repeating the option collects several addresses in order.
  if (std::string problem = load_address_problem(*address); !problem.empty()) return "--load: " + problem;
  run.load_addresses.push_back(*address);
  return "";
}

// --args and --below: two register values.
template <typename Store>
std::string apply_pair(const char* option, const std::vector<std::string>& values, Store store) {
  // Both values are parsed before either is stored, so a bad second value leaves the settings
  // untouched.
  std::optional<uint32_t> a = parse_register_value(values[0]), b = parse_register_value(values[1]);
  // The message names the value that failed: values[0] when a failed, otherwise values[1].
  if (!a || !b) return std::string(option) + ": \"" + (a ? values[1] : values[0]) + "\" is not a 32-bit number";
  store(*a, *b);
  return "";
}

std::string apply_args(const std::vector<std::string>& values, RunSettings& run) {
  return apply_pair("--args", values, [&](uint32_t a, uint32_t b) {
    run.call.r0 = a;
    run.call.r1 = b;
  });
}

std::string apply_below(const std::vector<std::string>& values, RunSettings& run) {
  return apply_pair("--below", values, [&](uint32_t a, uint32_t b) { run.below = {a, b}; });
}

std::string apply_cpu(const std::vector<std::string>& values, RunSettings& run) {
  // Set before the name is checked; a bad name ends parsing with an error anyway. While cpu_given
  // stays false, the --compare ELF may choose the core.
  run.cpu_given = true;
  // Only these two exact names are accepted, so "armv7a" is refused.
  if (values[0] == "armv5te") run.call.cpu = CpuModel::armv5te;
  else if (values[0] == "armv7-a") run.call.cpu = CpuModel::armv7a;
  else return "--cpu: \"" + values[0] + "\" is neither armv5te nor armv7-a";
  return "";
}

std::string apply_stack(const std::vector<std::string>& values, RunSettings& run) {
  // The bounds apply to the value as given. The mask then rounds it up to the next page boundary,
  // which needs a power-of-two page size: with 4096-byte pages, 5000 becomes 8192 while 8192
  // stays.
  std::optional<unsigned long long> size = parse_unsigned(values[0]);
  if (!size || *size < EMULATOR_PAGE || *size > MAX_STACK_SIZE)
    return "--stack: \"" + values[0] + "\" is not a number of bytes from 4096 to 0x10000000";
  // Whole pages, as the emulator maps them.
  run.call.stack_size = static_cast<uint32_t>((*size + EMULATOR_PAGE - 1) & ~uint64_t(EMULATOR_PAGE - 1));
  return "";
}

std::string apply_max_instructions(const std::vector<std::string>& values, RunSettings& run) {
  // Zero is refused, and so is anything above 2^48; 2^48 itself is accepted.
  std::optional<unsigned long long> limit = parse_unsigned(values[0]);
  if (!limit || *limit == 0 || *limit > (1ull << 48))
    return "--max-instructions: \"" + values[0] + "\" is not a number from 1 to 2^48";
  run.call.max_instructions = *limit;
  return "";
}

std::string apply_compare(const std::vector<std::string>& values, RunSettings& run) {
  // Stored as given. An empty value means no comparison, which the checks at the end of parse_run
  // treat as --compare missing.
  run.compare_elf = values[0];
  return "";
}

std::string apply_expect(const std::vector<std::string>& values, RunSettings& run) {
  // expect receives the parse result either way, so a bad value leaves it empty while the returned
  // message ends parsing.
  run.expect = parse_register_value(values[0]);
  return run.expect ? "" : "--expect: \"" + values[0] + "\" is not a 32-bit number";
}

std::string apply_gdb(const std::vector<std::string>& values, RunSettings& run) {
  std::optional<unsigned long long> port = parse_unsigned(values[0]);
  // 0 is allowed and means any free port. Since gdb_port is an optional, port 0 still counts as
  // --gdb given in parse_run's checks.
  if (!port || *port > 65535) return "--gdb: \"" + values[0] + "\" is not a port number from 0 to 65535";
  run.gdb_port = static_cast<uint16_t>(*port);
  return "";
}

std::string apply_quiet(const std::vector<std::string>&, RunSettings& run) {
  run.quiet = true;
  return "";
}

// --memcheck and --no-memcheck: the later wins.
template <bool on>
std::string apply_memcheck(const std::vector<std::string>&, RunSettings& run) {
  run.memcheck = on;
  return "";
}

std::string apply_fail_on_leaks(const std::vector<std::string>&, RunSettings& run) {
  run.fail_on_leaks = true;
  return "";
}

std::string apply_expect_exit(const std::vector<std::string>& values, RunSettings& run) {
  std::optional<uint32_t> status = parse_register_value(values[0]);
  if (!status) return "--expect-exit: \"" + values[0] + "\" is not a 32-bit number";
  run.expect_exit = *status;
  return "";
}

std::string apply_files(const std::vector<std::string>& values, RunSettings& run) {
  // An empty name is refused, since an empty files field in RunSettings means no folder.
  if (values[0].empty()) return "--files: the folder's name is empty";
  run.files = values[0];
  return "";
}

std::string apply_time(const std::vector<std::string>& values, RunSettings& run) {
  std::optional<unsigned long long> seconds = parse_unsigned(values[0]);
  // Up to 0xFFFFFFFF seconds, kept in a 64-bit optional whose presence fixes what time() answers.
  if (!seconds || *seconds > UINT32_MAX) return "--time: \"" + values[0] + "\" is not a number of seconds below 2^32";
  run.time = *seconds;
  return "";
}

std::string apply_cmdline(const std::vector<std::string>& values, RunSettings& run) {
  run.cmdline = values[0];
  return "";
}

// --coverage, --test-name and --source-root: a value that is not empty.
template <std::string RunSettings::*setting>
std::string apply_coverage_text(const std::vector<std::string>& values, RunSettings& run) {
  // setting is a member pointer, so one function fills coverage_file, test_name or source_root.
  // The value is stored before the empty check, and all three options share one message.
  run.*setting = values[0];
  return values[0].empty() ? "coverage options need a value that is not empty" : "";
}

// --profile: the file's name.
std::string apply_profile(const std::vector<std::string>& values, RunSettings& run) {
  run.profile_file = values[0];
  return values[0].empty() ? "--profile: the file's name is empty" : "";
}

// One RUN_OPTIONS entry: the exact option word, how many following arguments it consumes (0, 1 or
// 2), and the function that checks and stores them, returning a message or an empty string.
struct RunOption {
  const char* name;
  size_t values;
  std::string (*apply)(const std::vector<std::string>& values, RunSettings& run);
};

// Lookup is linear and by exact name, so the order here does not matter. An option given twice is
// applied twice, and the later value overwrites the earlier, except for --load, which appends.
constexpr RunOption RUN_OPTIONS[] = {
    {"--load", 1, apply_load},   {"--args", 2, apply_args},
    {"--below", 2, apply_below}, {"--cpu", 1, apply_cpu},
    {"--stack", 1, apply_stack}, {"--max-instructions", 1, apply_max_instructions},
    {"--compare", 1, apply_compare}, {"--expect", 1, apply_expect},
    {"--gdb", 1, apply_gdb},
    {"--quiet", 0, apply_quiet},  {"--expect-exit", 1, apply_expect_exit},
    {"--files", 1, apply_files},  {"--time", 1, apply_time},
    {"--cmdline", 1, apply_cmdline},
    {"--coverage", 1, apply_coverage_text<&RunSettings::coverage_file>},
    {"--test-name", 1, apply_coverage_text<&RunSettings::test_name>},
    {"--source-root", 1, apply_coverage_text<&RunSettings::source_root>},
    {"--memcheck", 0, apply_memcheck<true>}, {"--no-memcheck", 0, apply_memcheck<false>},
    {"--fail-on-leaks", 0, apply_fail_on_leaks},
    {"--profile", 1, apply_profile},
};

// nullptr for any word not in RUN_OPTIONS; parse_run then takes it as an unknown option, the
// module name or an extra argument.
const RunOption* run_option(const std::string& argument) {
  for (const RunOption& option : RUN_OPTIONS)
    if (argument == option.name) return &option;
  return nullptr;
}

void parse_run(const std::vector<std::string>& arguments, CommandLine& line) {
  // Index 0 is the word run itself. The loop stops at the first error, so only the first problem
  // is reported.
  for (size_t i = 1; i < arguments.size() && line.error.empty(); ++i) {
    const std::string& argument = arguments[i];
    if (const RunOption* option = run_option(argument)) {
      // arguments.size() - 1 - i counts the arguments after this one: run m --args 1 has one after
      // --args where two are needed. Values are taken whatever they look like, so --load --quiet
      // passes "--quiet" to apply_load.
      if (arguments.size() - 1 - i < option->values) {
        line.error = "option " + argument + (option->values == 1 ? " needs a value" : " needs two values");
        break;
      }
      // The option's values are copied out, and i skips past them so the loop's increment lands on
      // the next argument.
      std::vector<std::string> values(arguments.begin() + static_cast<ptrdiff_t>(i) + 1,
                                      arguments.begin() + static_cast<ptrdiff_t>(i + 1 + option->values));
      i += option->values;
      line.error = option->apply(values, line.run);
    } else if (argument.starts_with("-") && argument != "-") {
      // Anything starting with - other than a lone "-" is an option word; a lone "-" falls through
      // and is taken as a name.
      line.error = "unknown option \"" + argument + "\"";
    } else if (line.module.empty()) {
      // The first argument that is not an option becomes the module; it may come before, after or
      // between options.
      line.module = argument;
    } else {
      line.error = "unexpected argument \"" + argument + "\"";
    }
  }
  // Each check below runs only while no error is set, so the first one that fails is the one
  // reported.
  if (line.error.empty() && line.module.empty()) line.error = "run needs a MODULE";
  // A gdb session debugs one run.
  const RunSettings& run = line.run;
  // gdb_port is an optional, so this tests whether --gdb was given at all, port 0 included.
  if (line.error.empty() && run.gdb_port && run.load_addresses.size() > 1)
    line.error = "--gdb debugs one run: give at most one --load";
  if (line.error.empty() && !run.coverage_file.empty() && run.compare_elf.empty())
    line.error = "--coverage needs --compare ELF, whose line tables name the source lines";
  // --test-name or --source-root without --coverage is refused.
  if (line.error.empty() && run.coverage_file.empty() && (!run.test_name.empty() || !run.source_root.empty()))
    line.error = "--test-name and --source-root go with --coverage";
  if (line.error.empty() && !run.profile_file.empty() && run.compare_elf.empty())
    line.error = "--profile needs --compare ELF, whose symbols and line tables name the functions";
  if (line.error.empty() && !run.profile_file.empty() && run.gdb_port)
    line.error = "--profile profiles a whole run, not one under gdb: leave out --gdb";
  // Runs even when an error is set, so load_addresses is never empty after parse_run.
  if (line.run.load_addresses.empty()) line.run.load_addresses.push_back(DEFAULT_LOAD_ADDRESS);
}

}  // namespace

// Checks go in a fixed order: no arguments, a help flag as the command word, an unknown command, a
// help flag anywhere later, and only then the command's own arguments.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  if (arguments.empty()) {
    line.error = "no command given";
    return line;
  }
  // --help or -h as the first word acts as the help command with no topic; line.help stays false,
  // which selects the overview.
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
      // The topic is the command the flag follows: zelkmod run --load x --help gives run's help
      // even though x is no address, and for help --help the topic is help.
      line.help = true;
      line.help_topic = line.command;
      return line;
    }

  if (line.command == Command::help) {
    // help with no argument leaves help false, which selects the overview; with one argument that
    // argument is the topic and must be a known command.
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
    // Any option word is refused at once, since these commands take none apart from --help,
    // handled above.
    if (arguments[i].starts_with("-") && arguments[i] != "-") {
      line.error = "unknown option \"" + arguments[i] + "\"";
      return line;
    }
    files.push_back(arguments[i]);
  }
  // Only check may take a second file, the ELF. files[most] is the first file past the limit, so
  // info a b reports b as unexpected.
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

// Every case but none returns, so reaching the end means Command::none, whose help is the
// overview.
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
             "  --compare ELF          also run ELF at its link address and compare r0 (with\n"
             "                         --gdb: its core and symbols only; it is not run)\n"
             "  --expect VALUE         every run must return VALUE\n"
             "  --gdb PORT             wait for gdb on 127.0.0.1:PORT before the first\n"
             "                         instruction (0: a free port, printed)\n"
             "  --quiet                only the program's output, and the exit status\n"
             "  --expect-exit N        every run must end with exit(N)\n"
             "  --files DIR            the folder whose files the program may open (a copy for\n"
             "                         each run; the first run's result is written back)\n"
             "  --time SECONDS         what time() answers (default: the time zelkmod started)\n"
             "  --cmdline TEXT         what the program's command line holds (default empty)\n"
             "  --coverage FILE        add the lines, functions and branches of ELF that the\n"
             "                         first run reached to the lcov tracefile FILE\n"
             "  --test-name NAME       the tracefile's test name for them (default none)\n"
             "  --source-root DIR      only source files under DIR (default the current\n"
             "                         directory)\n"
             "  --memcheck             check every run's memory accesses (the default):\n"
             "                         unaligned accesses the core would not make, stack\n"
             "                         never written, heap blocks misused, stores into code\n"
             "  --no-memcheck          run without the memory checks\n"
             "  --fail-on-leaks        heap blocks left at a run's end fail it\n"
             "  --profile FILE         write the first run's profile to FILE in the callgrind\n"
             "                         format (with --compare ELF), and sum it up\n"
             "\n"
             "The program's standard output and error (semihosting) pass through in the first\n"
             "run; every other run must write the same bytes, leave the same files and end the\n"
             "same way: by returning, by exit(N) or by abort().\n"
             "Numbers are decimal or hexadecimal after 0x; R0, R1, W1, W2, VALUE and N may be\n"
             "negative. Exit status 0 when every run ended the same way (and the ELF's), with the\n"
             "same output and files, not by abort() or a fault, and as --expect and --expect-exit\n"
             "ask; 3 when all that holds but for --expect or --expect-exit; 1 otherwise.\n";
    case Command::help:
      return "usage: zelkmod help [COMMAND]\n";
    case Command::none:
      break;
  }
  return usage_text();
}
