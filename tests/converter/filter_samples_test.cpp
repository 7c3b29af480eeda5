// Plain C samples with direct calls between functions, built the way today's ARM compilers build
// them: the converter alone refuses their relative call and jump records, and converts them when
// the dumper runs behind zelkpack-reloc-filter. The modules must give the program's results at
// several load addresses, on the emulated CPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arm_program.h"
#include "dumper_listing.h"
#include "process.h"

namespace {

const std::string filter_dumper = std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP;

struct Call {
  int32_t a;
  int32_t b;
  int32_t expected;
};

struct Build {
  const char* name;
  ArmProgram program;
  std::vector<Call> calls;
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

// Chosen so that every entry of the samples' function tables takes part.
const std::vector<Call> call_chain_calls = {{0, 0, 112820478},
                                            {5, 9, 1515718097},
                                            {2, 78, -1851755201},
                                            {-1, 123455, -1646086704},
                                            {200, -3, 371312622}};
const std::vector<Call> interwork_calls = {
    {0, 0, 1188}, {5, 9, 1945}, {2, 78, 99868}, {-1, 123455, 1240375}, {200, -3, 746319}};

const Build builds[] = {
    {"call_chain_arm_v5te", {{{"call_chain.c", "-marm"}}, {"-march=armv5te"}}, call_chain_calls},
    {"call_chain_thumb_v5te", {{{"call_chain.c", "-mthumb"}}, {"-march=armv5te"}}, call_chain_calls},
    {"call_chain_arm_v7a", {{{"call_chain.c", "-marm"}}, {"-march=armv7-a", "-mword-relocations"}}, call_chain_calls},
    {"call_chain_thumb_v7a", {{{"call_chain.c", "-mthumb"}}, {"-march=armv7-a", "-mword-relocations"}}, call_chain_calls},
    // Without --use-blx the linker reaches the other instruction set through veneers on ARMv5TE,
    // and a veneer holds an absolute address that has no relocation record.
    {"interwork_v5te",
     {{{"interwork_arm.c", "-marm"}, {"interwork_thumb.c", "-mthumb"}},
      {"-march=armv5te", "-mthumb-interwork"},
      {"-Wl,--use-blx"}},
     interwork_calls},
};

const uint32_t load_addresses[] = {0x00100000, 0x02345670, 0x3E000000};

// The record types of the dumper's listing, in listing order.
std::vector<std::string> record_types(const std::string& listing) {
  std::vector<std::string> types;
  for (const ListingRecord& record : listing_records(listing)) types.push_back(record.type);
  return types;
}

class FilterSampleTest : public testing::TestWithParam<Build> {};

TEST_P(FilterSampleTest, RefusedAloneConvertedThroughTheFilter) {
  const Build& build = GetParam();
  TempDir dir;
  std::vector<std::string> files;
  ProcessResult built = build_arm_program(dir, build.program, &files);
  ASSERT_EQ(built.exit_status, 0) << built.err;

  ProcessResult listing = run_process({ARM_OBJDUMP, "-r", "prog.elf"}, dir.path);
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  std::vector<std::string> types = record_types(listing.out);
  const std::vector<std::string> relative_types = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_THM_CALL",
                                                   "R_ARM_THM_JUMP24"};
  auto first_relative = std::find_first_of(types.begin(), types.end(), relative_types.begin(), relative_types.end());
  ASSERT_NE(first_relative, types.end()) << "no direct call in\n" << listing.out;
  // Nothing but absolute words and relative branches: nothing the module cannot express.
  for (const std::string& type : types)
    EXPECT_TRUE(type == "R_ARM_ABS32" || std::count(relative_types.begin(), relative_types.end(), type)) << type;
  long relocations = std::count(types.begin(), types.end(), "R_ARM_ABS32");

  // The converter by itself stops at the first relative record and writes nothing.
  ProcessResult refused = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", ARM_OBJDUMP}, dir.path);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Unknown type \"" + *first_relative + "\"\n");
  EXPECT_EQ(list_dir(dir.path), files);

  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir.path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.err, "");
  files.push_back("prog.mod");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(list_dir(dir.path), files);

  for (const Call& call : build.calls) {
    const std::string a = std::to_string(call.a), b = std::to_string(call.b);
    ProcessResult linked = run_process({LOADER_SIM_BIN, "elf", "prog.elf", a, b}, dir.path);
    EXPECT_TRUE(linked.out.ends_with(result_line(call.expected))) << "a=" << a << " b=" << b << "\n" << linked.out;
    for (uint32_t load_address : load_addresses) {
      SCOPED_TRACE("load address " + std::to_string(load_address) + " a=" + a + " b=" + b);
      ProcessResult run =
          run_process({LOADER_SIM_BIN, "module", "prog.mod", a, b, std::to_string(load_address)}, dir.path);
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find("relocations " + std::to_string(relocations) + ","), std::string::npos) << run.out;
      EXPECT_TRUE(run.out.ends_with(result_line(call.expected))) << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, FilterSampleTest, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// ARMv7 code loads addresses with MOVW/MOVT pairs unless told otherwise; those need a fix-up the
// module cannot express, and the converter still refuses them with its own message.
TEST(FilterSamplesTest, AddressPairsOfArmv7AreStillRefused) {
  for (const char* instruction_set : {"-marm", "-mthumb"}) {
    SCOPED_TRACE(instruction_set);
    TempDir dir;
    ArmProgram program = {{{"call_chain.c", instruction_set}}, {"-march=armv7-a"}};
    std::vector<std::string> files;
    ProcessResult built = build_arm_program(dir, program, &files);
    ASSERT_EQ(built.exit_status, 0) << built.err;
    ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir.path);
    EXPECT_EQ(converted.exit_status, 1);
    EXPECT_EQ(converted.out, "");
    const std::string type = std::string(instruction_set) == "-marm" ? "R_ARM_MOVW_ABS_NC" : "R_ARM_THM_MOVW_ABS_NC";
    EXPECT_EQ(converted.err, "Unknown type \"" + type + "\"\n");
    EXPECT_EQ(list_dir(dir.path), files);
  }
}

// A dumper that cannot be run behind the filter fails the conversion like a failing dumper.
TEST(FilterSamplesTest, DumperMissingBehindTheFilter) {
  TempDir dir;
  std::vector<std::string> files;
  ProcessResult built = build_arm_program(dir, builds[0].program, &files);
  ASSERT_EQ(built.exit_status, 0) << built.err;
  const std::string dumper = std::string(RELOC_FILTER_BIN) + " no-such-dumper";
  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", dumper}, dir.path);
  EXPECT_EQ(converted.exit_status, 1);
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.err,
            "zelkpack-reloc-filter: cannot run \"no-such-dumper\": No such file or directory\n"
            "Function \"" + dumper + " -r prog.elf > __tmpqelpfile__.tmp\" returned 32512\n");
  EXPECT_EQ(list_dir(dir.path), files);
}

}  // namespace
