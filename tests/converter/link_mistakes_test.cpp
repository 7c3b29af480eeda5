// Programs that a link leaves subtly wrong for a module, built with the cross compiler for ARM and
// Thumb. A linker constant, a weak hook never defined and a .data section of type
// SHT_INIT_ARRAY convert into modules that run as their ELF does at every load address; a link
// without --emit-relocs or without -e OPXMod_Load gives a module with a warning from zelkpack and
// the same words as an error from zelkmod check.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arm_program.h"
#include "process.h"

namespace {

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

struct Mode {
  const char* name;
  const char* instruction_set;
};

const Mode modes[] = {{"arm", "-marm"}, {"thumb", "-mthumb"}};

// Long calls keep the listing free of branch records, so the plain dumper serves.
ArmProgram program_of(const char* source, const Mode& mode) {
  return {{{source, mode.instruction_set}}, {"-march=armv5te", "-mlong-calls"}};
}

// Builds and converts with the plain dumper; the conversion's standard error is returned.
std::string build_and_convert(const TempDir& dir, const ArmProgram& program) {
  ProcessResult built = build_arm_program(dir, program);
  EXPECT_EQ(built.exit_status, 0) << built.err;
  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", ARM_OBJDUMP}, dir.path);
  EXPECT_EQ(converted.exit_status, 0) << converted.err;
  EXPECT_EQ(converted.out, "");
  return converted.err;
}

struct RunsRight {
  const char* name;
  const char* source;
  std::vector<std::string> extra_link_flags;
  uint32_t expected;  // r0 for a = 5, b = 9
};

const RunsRight runs_right[] = {
    {"linker_constant", "linker_constant.c", {"-Wl,--defsym=stack_size=0x1234"}, 0x1234 + 45},
    {"weak_hook", "weak_hook.c", {}, static_cast<uint32_t>(5 - 9)},
    {"init_array_data", "init_array_data.c", {"-Wl,-T," SAMPLES_DIR "/init_array_data.ld"}, 42},
};

class LinkMistakesTest : public testing::TestWithParam<std::tuple<RunsRight, Mode>> {};

TEST_P(LinkMistakesTest, RunsAsTheElfAtThreeLoadAddresses) {
  const auto& [sample, mode] = GetParam();
  TempDir dir;
  ArmProgram program = program_of(sample.source, mode);
  program.extra_link_flags = sample.extra_link_flags;
  EXPECT_EQ(build_and_convert(dir, program), "");

  ProcessResult run = run_process({ZELKMOD_BIN, "run", "prog.mod", "--load", "0x10000", "--load", "0x2345670",
                                   "--load", "0x3e000000", "--args", "5", "9", "--compare", "prog.elf"},
                                  dir.path);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("ELF at its link address: r0 = " + hex(sample.expected)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the module returned what the ELF returned"), std::string::npos) << run.out;

  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "prog.mod", "prog.elf"}, dir.path);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out.find("error"), std::string::npos) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(Samples, LinkMistakesTest,
                         testing::Combine(testing::ValuesIn(runs_right), testing::ValuesIn(modes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The value of a symbol of prog.elf as nm lists it.
uint32_t symbol_value(const TempDir& dir, const std::string& name) {
  ProcessResult listed = run_process({ARM_NM, "prog.elf"}, dir.path);
  std::istringstream lines(listed.out);
  std::string address, kind, symbol;
  while (lines >> address >> kind >> symbol)
    if (symbol == name) return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  ADD_FAILURE() << name << " not in " << listed.out;
  return 0;
}

struct Omitted {
  const char* name;
  const char* source;
  const char* flag;  // the recipe's link option left out
  // The problem's words, given the build.
  std::function<std::string(const TempDir&, const Mode&)> problem;
};

const Omitted omitted[] = {
    {"emit_relocs", "lookup.c", "-Wl,--emit-relocs",
     [](const TempDir&, const Mode&) {
       return std::string(
           "elf file \"prog.elf\" has no relocation records, so the module's table is empty and every "
           "absolute address in it keeps its link-time value; use ld option \"--emit-relocs\"");
     }},
    // The linker starts the program at the first byte of .text, not at OPXMod_Load.
    {"entry", "entry_second.c", "-Wl,-e,OPXMod_Load",
     [](const TempDir& dir, const Mode& mode) {
       uint32_t load = symbol_value(dir, "OPXMod_Load") | (mode.instruction_set == std::string("-mthumb") ? 1 : 0);
       EXPECT_NE(load & ~1u, 0u);
       return "entry point 0x00000000 is not OPXMod_Load at " + hex(load) + "; use ld option \"-e OPXMod_Load\"";
     }},
};

// The module is written with zelkpack's warning, and zelkmod check gives the same words as an error.
TEST(LinkOptionsTest, LeftOutOptionsAreWarnedAndChecked) {
  for (const Omitted& option : omitted) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(option.name) + " " + mode.name);
      TempDir dir;
      ArmProgram program = program_of(option.source, mode);
      program.omitted_link_flags = {option.flag};
      std::string err = build_and_convert(dir, program);
      std::string problem = option.problem(dir, mode);
      EXPECT_EQ(err, "Warning: " + problem + "\n");
      ProcessResult checked = run_process({ZELKMOD_BIN, "check", "prog.mod", "prog.elf"}, dir.path);
      EXPECT_EQ(checked.exit_status, 1);
      EXPECT_EQ(checked.out, "error: " + problem + "\nprog.mod: 1 error\n");
      EXPECT_EQ(checked.err, "");
    }
  }
}

}  // namespace
