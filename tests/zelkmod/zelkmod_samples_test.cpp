// The sample programs built with the ARM cross compiler and converted by zelkpack through the
// listing filter, then checked against their ELF files and run by zelkmod at several load
// addresses beside the ELF at its link address.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "arm_program.h"
#include "process.h"

namespace {

// The memory checks' line of a run: the stack it used and the function that reached deepest.
const std::string STACK_LINE = "  stack: [0-9]+ bytes used, deepest in [A-Za-z_][A-Za-z_0-9.]*\n";

const std::string filter_dumper = std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP;

struct Build {
  const char* name;
  ArmProgram program;
  const char* cpu;
  int32_t expected;  // OPXMod_Load(5, 9)
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

const std::vector<std::string> v5te = {"-march=armv5te"};
const std::vector<std::string> v7a = {"-march=armv7-a", "-mword-relocations"};

const Build builds[] = {
    {"dispatch_arm", {{{"dispatch.c", "-marm"}}, v5te}, "armv5te", 793172743},
    {"dispatch_thumb", {{{"dispatch.c", "-mthumb"}}, v5te}, "armv5te", 793172743},
    {"lookup_arm", {{{"lookup.c", "-marm"}}, v5te}, "armv5te", 2409},
    {"lookup_thumb", {{{"lookup.c", "-mthumb"}}, v5te}, "armv5te", 2409},
    {"offsets_arm", {{{"offsets.c", "-marm"}}, v5te}, "armv5te", 1167},
    {"offsets_thumb", {{{"offsets.c", "-mthumb"}}, v5te}, "armv5te", 1167},
    {"call_chain_arm_v5te", {{{"call_chain.c", "-marm"}}, v5te}, "armv5te", 1515718097},
    {"call_chain_thumb_v5te", {{{"call_chain.c", "-mthumb"}}, v5te}, "armv5te", 1515718097},
    {"call_chain_arm_v7a", {{{"call_chain.c", "-marm"}}, v7a}, "armv7-a", 1515718097},
    {"call_chain_thumb_v7a", {{{"call_chain.c", "-mthumb"}}, v7a}, "armv7-a", 1515718097},
    {"interwork_v5te",
     {{{"interwork_arm.c", "-marm"}, {"interwork_thumb.c", "-mthumb"}},
      {"-march=armv5te", "-mthumb-interwork"},
      {"-Wl,--use-blx"}},
     "armv5te",
     1945},
};

// Load addresses far apart, so that a word relocated by the wrong amount cannot go unnoticed.
const std::vector<std::string> load_addresses = {"0x00100000", "0x02345670", "0x3e000000"};

// Compiles each unit and links prog.elf, then converts it into prog.mod.
void build_module(const TempDir& dir, const Build& build) {
  ProcessResult built = build_arm_program(dir, build.program);
  ASSERT_EQ(built.exit_status, 0) << built.err;
  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir.path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
}

std::string r0_text(int32_t r0) {
  char text[48];
  std::snprintf(text, sizeof text, "r0 = 0x%08" PRIx32 " (%" PRId32 ")", static_cast<uint32_t>(r0), r0);
  return text;
}

uint32_t word(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

void put_word(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

class ZelkmodSampleTest : public testing::TestWithParam<Build> {};

TEST_P(ZelkmodSampleTest, SoundAndRunsLikeItsElfAtEveryLoadAddress) {
  const Build& build = GetParam();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_module(dir, build));

  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "prog.mod", "prog.elf"}, dir.path);
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, "prog.mod: no problems found\n");
  EXPECT_EQ(checked.err, "");

  std::vector<std::string> run = {ZELKMOD_BIN, "run", "prog.mod", "--args", "5", "9", "--cpu", build.cpu,
                                  "--compare", "prog.elf"};
  for (const std::string& address : load_addresses) run.insert(run.end(), {"--load", address});
  ProcessResult ran = run_process(run, dir.path);
  EXPECT_EQ(ran.exit_status, 0);
  EXPECT_EQ(ran.err, "");
  const std::string r0 = r0_text(build.expected);
  std::string expected_pattern;
  for (const std::string& address : load_addresses)
    expected_pattern += "load " + address + ": " + r0 + ", [0-9]+ instructions\n" + STACK_LINE;
  expected_pattern += "every run returned " + r0 + "\nELF at its link address: " + r0 +
                      ", [0-9]+ instructions\n" + STACK_LINE + "the module returned what the ELF returned\n";
  expected_pattern = std::regex_replace(expected_pattern, std::regex(R"([()])"), R"(\$&)");
  EXPECT_TRUE(std::regex_match(ran.out, std::regex(expected_pattern))) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(Samples, ZelkmodSampleTest, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// The first table entry of a sample removed, as if the converter had missed its record: check
// with the ELF names the word, and a run away from 0 faults on the link-time address or returns
// what the ELF does not.
TEST(ZelkmodSamplesTest, AMissingTableEntryIsFoundByCheckAndRun) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_module(dir, builds[0]));
  std::string module = read_file(dir.file("prog.mod"));
  const size_t image = 156;
  uint32_t start = word(module, 4), end = word(module, 8);
  ASSERT_GT(end, start);
  uint32_t removed = word(module, image + start);
  for (uint32_t at = start; at + 4 < end; at += 4) put_word(module, image + at, word(module, image + at + 4));
  put_word(module, image + end - 4, 0);
  put_word(module, 8, end - 4);
  write_file(dir.file("prog.mod"), module);

  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "prog.mod", "prog.elf"}, dir.path);
  EXPECT_EQ(checked.exit_status, 1);
  char line_start[96];
  std::snprintf(line_start, sizeof line_start,
                "error: missing fix-up word: no table entry names image offset 0x%08" PRIx32 " (.text, ", removed);
  EXPECT_TRUE(checked.out.starts_with(line_start)) << checked.out;
  EXPECT_TRUE(checked.out.ends_with("loaded, the word keeps its link-time value 0x" +
                                    std::string(checked.out.substr(checked.out.find("value 0x") + 8, 8)) +
                                    "\nprog.mod: 1 error\n"))
      << checked.out;

  ProcessResult ran =
      run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "5", "9", "--load", "0x00100000", "--compare", "prog.elf"},
                  dir.path);
  EXPECT_EQ(ran.exit_status, 1);
  EXPECT_TRUE(ran.out.find("it looks like an absolute address that was never relocated\n") != std::string::npos ||
              ran.out.find("the module's r0 differs from the ELF's") != std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("  pc is in "), std::string::npos) << ran.out;
}

// Thumb-2 code on the default ARMv5TE core: with --compare and no --cpu, the ELF's build
// attributes choose the ARMv7-A core and the module returns right; without the ELF, the run that
// goes astray gets the hint to choose that core.
TEST(ZelkmodSamplesTest, ThumbTwoCodeRunsOnTheCoreItsElfAsksFor) {
  TempDir dir;
  const Build thumb2 = {"dispatch_thumb_v7a", {{{"dispatch.c", "-mthumb"}}, v7a}, "armv7-a", 793172743};
  ASSERT_NO_FATAL_FAILURE(build_module(dir, thumb2));
  ProcessResult ran =
      run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "5", "9", "--compare", "prog.elf"}, dir.path);
  EXPECT_EQ(ran.exit_status, 0);
  const std::string r0 = r0_text(thumb2.expected);
  std::string pattern = "core ARMv7-A, as the build attributes of prog.elf ask (ARMv7); --cpu chooses another\n"
                        "load 0x00100000: " + r0 + ", [0-9]+ instructions\n" + STACK_LINE +
                        "ELF at its link address: " + r0 + ", [0-9]+ instructions\n" + STACK_LINE +
                        "the module returned what the ELF returned\n";
  pattern = std::regex_replace(pattern, std::regex(R"([()])"), R"(\$&)");
  EXPECT_TRUE(std::regex_match(ran.out, std::regex(pattern))) << ran.out;

  ProcessResult alone = run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "5", "9"}, dir.path);
  EXPECT_EQ(alone.exit_status, 1);
  EXPECT_NE(alone.out.find("\n  the core is ARMv5TE; code built for ARMv7-A runs with --cpu armv7-a\n"),
            std::string::npos)
      << alone.out;
  // Where the stray run went lies outside every section of the ELF: no symbol is named for it.
  ProcessResult armv5 = run_process(
      {ZELKMOD_BIN, "run", "prog.mod", "--args", "5", "9", "--cpu", "armv5te", "--compare", "prog.elf"}, dir.path);
  EXPECT_EQ(armv5.exit_status, 1);
  EXPECT_TRUE(armv5.out.starts_with("load 0x00100000: instruction fetch from unmapped memory at pc 0xf1001000, "))
      << armv5.out;
  EXPECT_EQ(armv5.out.find(" is in "), std::string::npos) << armv5.out;
}

// A recursion 10,000 calls deep needs more than the default 64 KiB of stack: the run says it ran
// out and names the option, and with a larger stack returns what the ELF returns. Its .bss is
// shorter than its table, which is sound.
TEST(ZelkmodSamplesTest, ARunOutOfStackSaysSo) {
  TempDir dir;
  // OPXMod_Load(10000, 1): 2,500 rounds of the steps 1 to 4, then the bias 7, b and the deepest step 1.
  const Build deep = {"deep_recursion", {{{"deep_recursion.c", "-marm"}}, v5te}, "armv5te", 25009};
  ASSERT_NO_FATAL_FAILURE(build_module(dir, deep));
  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "prog.mod", "prog.elf"}, dir.path);
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, "prog.mod: no problems found\n");
  ProcessResult info = run_process({ZELKMOD_BIN, "info", "prog.mod"}, dir.path);
  EXPECT_NE(info.out.find(", shorter than the table: its last "), std::string::npos) << info.out;

  ProcessResult ran =
      run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "10000", "1", "--compare", "prog.elf"}, dir.path);
  EXPECT_EQ(ran.exit_status, 1);
  const std::string stack_line = "  0xefff[0-9a-f]{4} lies just below the stack \\(0xf0000000-0xf0010000, 64 KiB\\): "
                                 "the program ran out of stack; give it more with --stack BYTES\n"
                                 "  pc is in descend\\+0x[0-9a-f]+ of prog.elf\n"
                                 "  stack: 655[0-9][0-9] bytes used, deepest in descend\n";
  EXPECT_TRUE(std::regex_match(
      ran.out, std::regex("load 0x00100000: write to unmapped memory at 0xefff[0-9a-f]{4}, pc 0x[0-9a-f]{8} \\(image "
                          "offset 0x[0-9a-f]{8}\\), after [0-9]+ instructions\n" +
                          stack_line + "ELF at its link address: write to unmapped memory at 0xefff[0-9a-f]{4}, pc "
                          "0x[0-9a-f]{8}, after [0-9]+ instructions\n" + stack_line)))
      << ran.out;

  ProcessResult deeper = run_process(
      {ZELKMOD_BIN, "run", "prog.mod", "--args", "10000", "1", "--stack", "0x100000", "--compare", "prog.elf"},
      dir.path);
  EXPECT_EQ(deeper.exit_status, 0) << deeper.out;
  EXPECT_TRUE(deeper.out.starts_with("load 0x00100000: " + r0_text(deep.expected) + ", ")) << deeper.out;
  EXPECT_TRUE(deeper.out.ends_with("the module returned what the ELF returned\n")) << deeper.out;
}

// A sample module changed in ways only its ELF file shows, each with the report of check.
TEST(ZelkmodSamplesTest, CheckComparesTheModuleWithItsElf) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_module(dir, builds[0]));
  const std::string module = read_file(dir.file("prog.mod"));
  const size_t image = 156;
  const uint32_t start = word(module, 4), entry = word(module, 16);
  const uint32_t first_entry = word(module, image + start);
  char text[400];

  struct Case {
    const char* name;
    std::string module;
    std::string report;
  };
  std::vector<Case> cases;

  std::string changed_code = module;
  changed_code[image + entry] ^= 0x01;
  std::snprintf(text, sizeof text,
                "error: the image differs from the ELF's section .text in 1 byte, the first at image offset "
                "0x%08" PRIx32 " (0x%02x in the module, 0x%02x in the ELF)\n",
                entry, static_cast<unsigned char>(changed_code[image + entry]),
                static_cast<unsigned char>(module[image + entry]));
  cases.push_back({"changed code", changed_code, text});

  std::string other_entry = module;
  put_word(other_entry, 16, entry + 4);
  std::snprintf(text, sizeof text,
                "error: entry offset 0x%08" PRIx32 " differs from the ELF's entry point 0x%08" PRIx32 "\n",
                entry + 4, entry);
  cases.push_back({"entry point", other_entry, text});

  // The first entry names the word before the one it should: a missing fix-up and a stray one.
  std::string shifted = module;
  put_word(shifted, image + start, first_entry - 4);
  std::snprintf(text, sizeof text,
                "error: table entry 0 names image offset 0x%08" PRIx32
                ", which no R_ARM_ABS32 record of the ELF marks\n",
                first_entry - 4);
  cases.push_back({"entry shifted", shifted, text});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("changed.mod"), c.module);
    ProcessResult checked = run_process({ZELKMOD_BIN, "check", "changed.mod", "prog.elf"}, dir.path);
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_NE(checked.out.find(c.report), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err, "");
  }
}

}  // namespace
