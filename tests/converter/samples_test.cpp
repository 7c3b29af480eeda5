// The sample programs built with the ARM cross compiler, converted by zelkpack with the real
// dumper, and run on the emulated CPU: first as the ELF at its link address, then as a module at
// several load addresses, where the result must not change.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "dumper_listing.h"
#include "process.h"

namespace {

// The recipe of samples/README.md, after the instruction set (-marm or -mthumb).
const std::vector<std::string> compile_flags = {
    "-march=armv5te", "-O2", "-mlong-calls", "-fno-unwind-tables", "-fno-asynchronous-unwind-tables",
    "-ffreestanding", "-nostdlib", "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096", "-Wl,--emit-relocs",
    "-Wl,-e,OPXMod_Load"};

ProcessResult compile_sample(const TempDir& dir, const std::string& source, const std::string& elf,
                             const std::string& instruction_set = "-marm") {
  std::vector<std::string> argv = {ARM_GCC, instruction_set};
  argv.insert(argv.end(), compile_flags.begin(), compile_flags.end());
  argv.insert(argv.end(), {"-o", elf, std::string(SAMPLES_DIR) + "/" + source});
  return run_process(argv, dir.path);
}

// The R_ARM_ABS32 records of a dumper listing; fails the test on any other record type or on a
// relocation section other than .text, .data and .rodata, since the converter takes no others.
int count_abs32_records(const std::string& listing) {
  int count = 0;
  for (const ListingRecord& record : listing_records(listing)) {
    EXPECT_TRUE(record.section_line == "RELOCATION RECORDS FOR [.text]:" ||
                record.section_line == "RELOCATION RECORDS FOR [.data]:" ||
                record.section_line == "RELOCATION RECORDS FOR [.rodata]:")
        << record.section_line;
    EXPECT_EQ(record.type, "R_ARM_ABS32") << record.line;
    ++count;
  }
  return count;
}

struct Call {
  int32_t a;
  int32_t b;
  int32_t expected;
};

struct Sample {
  const char* source;
  std::vector<Call> calls;  // chosen so that every entry of the sample's tables takes part
};

void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.source; }

const Sample samples[] = {
    {"dispatch.c", {{0, 0, 793172738}, {5, 9, 793172743}, {2, 77, 868971489}, {-1, 123456, -328033927}}},
    {"lookup.c", {{0, 0, 2625}, {5, 9, 2409}, {2, 77, 162762}, {-1, 123456, 1669308}}},
    {"offsets.c", {{0, 0, 1227}, {5, 9, 1167}, {2, -3, 1068}, {-1, 123456, 124458}}},
};

// Load addresses far apart, so that a word relocated by the wrong amount cannot go unnoticed.
const uint32_t load_addresses[] = {0x00100000, 0x02345670, 0x3E000000};

// Thumb code has an entry address with bit 0 set, which the prologue's BX must honour.
const std::string instruction_sets[] = {"-marm", "-mthumb"};

class SampleTest : public testing::TestWithParam<std::tuple<Sample, std::string>> {};

TEST_P(SampleTest, ModuleGivesTheProgramsResultAtEveryLoadAddress) {
  const auto& [sample, instruction_set] = GetParam();
  TempDir dir;
  ProcessResult built = compile_sample(dir, sample.source, "prog.elf", instruction_set);
  ASSERT_EQ(built.exit_status, 0) << built.err;

  // Only records the converter can take, in sections it knows.
  ProcessResult listing = run_process({ARM_OBJDUMP, "-r", "prog.elf"}, dir.path);
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  int relocations = count_abs32_records(listing.out);
  EXPECT_GT(relocations, 0);

  for (const Call& call : sample.calls) {
    ProcessResult run = run_process(
        {LOADER_SIM_BIN, "elf", "prog.elf", std::to_string(call.a), std::to_string(call.b)}, dir.path);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("section .bss "), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(result_line(call.expected))) << "a=" << call.a << " b=" << call.b << "\n"
                                                                 << run.out;
  }

  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", ARM_OBJDUMP}, dir.path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.err, "");
  // The dumper's temporary file is gone.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"prog.elf", "prog.mod"}));
  const std::string module = read_file(dir.file("prog.mod"));
  ASSERT_GE(module.size(), 20u);
  EXPECT_EQ(module[16] & 1, instruction_set == "-mthumb" ? 1 : 0) << "bit 0 of the entry offset";

  for (uint32_t load_address : load_addresses) {
    for (const Call& call : sample.calls) {
      ProcessResult run = run_process({LOADER_SIM_BIN, "module", "prog.mod", std::to_string(call.a),
                                       std::to_string(call.b), std::to_string(load_address)},
                                      dir.path);
      SCOPED_TRACE("load address " + std::to_string(load_address) + " a=" + std::to_string(call.a) +
                   " b=" + std::to_string(call.b));
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find("relocations " + std::to_string(relocations) + ","), std::string::npos) << run.out;
      const std::string checks =
          "prologue: prefix words copied, table cleared, r4-r7, sp and lr kept, r3 = entry address\n";
      EXPECT_NE(run.out.find(checks), std::string::npos) << run.out;
      EXPECT_TRUE(run.out.ends_with(result_line(call.expected))) << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleTest,
                         testing::Combine(testing::ValuesIn(samples), testing::ValuesIn(instruction_sets)),
                         [](const testing::TestParamInfo<SampleTest::ParamType>& info) {
                           std::string name = std::get<0>(info.param).source;
                           return name.substr(0, name.find('.')) + "_" + std::get<1>(info.param).substr(2);
                         });

// A call to a global function defined earlier in the same file is a relative branch with an
// R_ARM_CALL record even under -mlong-calls; the converter refuses it and writes no module.
TEST(SamplesTest, DirectCallToAGlobalFunctionIsRejected) {
  TempDir dir;
  ProcessResult built = compile_sample(dir, "direct_call.c", "prog.elf");
  ASSERT_EQ(built.exit_status, 0) << built.err;

  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", ARM_OBJDUMP}, dir.path);
  EXPECT_EQ(converted.exit_status, 1);
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.err, "Unknown type \"R_ARM_CALL\"\n");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"prog.elf"});
}

// The loader simulation must notice a prologue that skips part of its work; each case changes one
// instruction of the prologue in a correctly converted module.
TEST(SamplesTest, LoaderSimulationNoticesABrokenPrologue) {
  TempDir dir;
  ProcessResult built = compile_sample(dir, "dispatch.c", "prog.elf");
  ASSERT_EQ(built.exit_status, 0) << built.err;
  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", ARM_OBJDUMP}, dir.path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  const std::string module = read_file(dir.file("prog.mod"));

  const uint32_t nop = 0xE1A00000;  // MOV r0, r0
  struct Case {
    int word;
    uint32_t instruction;
    const char* message_start;
  };
  const Case cases[] = {
      {9, nop, "loader_sim: header word 37 at 0x00100094 is 0x00000000, expected 0x1234abcd\n"},
      {11, nop, "loader_sim: header word 38 at 0x00100098 is 0x00000000, expected 0xfedc5678\n"},
      {29, 0xE3A06001, "loader_sim: relocation table byte at image offset "},  // clears with 1, not 0
      {35, nop, "loader_sim: r4 is 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word " + std::to_string(c.word));
    std::string broken = module;
    for (int i = 0; i < 4; ++i) broken[size_t(c.word) * 4 + size_t(i)] = char(c.instruction >> (8 * i));
    write_file(dir.file("broken.mod"), broken);
    ProcessResult run = run_process({LOADER_SIM_BIN, "module", "broken.mod", "5", "9"}, dir.path);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err.rfind(c.message_start, 0), 0u) << run.err;
  }
}

}  // namespace
