// A sample that divides, linked with the compiler's support library (libgcc) as the docs'
// recipe says: libgcc brings unwind index records, which the listing filter leaves out, and on
// ARMv5TE Thumb its ARM code reaches the program through stubs that the linker writes itself.
// Built the recipe's way every module must give the ELF's results at several load addresses,
// the division-by-zero path included, with no warning; built without --pic-veneer, zelkpack
// names the stubs that hold absolute addresses, and the module really faults on that path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arm_program.h"
#include "dumper_listing.h"
#include "process.h"

namespace {

const std::string filter_dumper = std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP;

// What the recipe adds for Thumb code on ARMv5TE and ARMv6.
const std::vector<std::string> thumb_v5_link_flags = {"-Wl,--use-blx", "-Wl,--pic-veneer"};

struct Build {
  const char* name;
  ArmProgram program;
  bool has_stubs;  // whether the linker reaches the other instruction set through stubs
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

struct Call {
  int32_t a;
  int32_t b;
  int32_t expected;
};

// b = 0 takes the division-by-zero path: each quotient is then a handler's value.
const Call calls[] = {{100, 7, -977651210},
                      {-123456, -77, -1636371903},
                      {2000000000, 3, -107105776},
                      {5, 0, 1884064853},
                      {-5, 0, 1884064853}};

// The support library goes after the objects, which are what need it.
const std::vector<std::string> libgcc = {"-lgcc"};

const Build builds[] = {
    {"divide_arm_v5te", {{{"divide.c", "-marm"}, {"divide_zero.c", "-marm"}}, {"-march=armv5te"}, {}, libgcc}, false},
    {"divide_thumb_v5te",
     {{{"divide.c", "-mthumb"}, {"divide_zero.c", "-mthumb"}}, {"-march=armv5te"}, thumb_v5_link_flags, libgcc},
     true},
    // libgcc's ARM code calls the Thumb handlers.
    {"divide_mixed_v5te",
     {{{"divide.c", "-marm"}, {"divide_zero.c", "-mthumb"}},
      {"-march=armv5te", "-mthumb-interwork"},
      thumb_v5_link_flags,
      libgcc},
     true},
    // libgcc's Thumb code jumps to the ARM handlers through "bx pc; b" stubs, relative to the pc.
    {"divide_arm_v7a",
     {{{"divide.c", "-marm"}, {"divide_zero.c", "-marm"}}, {"-march=armv7-a", "-mword-relocations"}, {}, libgcc},
     true},
    {"divide_thumb_v7a",
     {{{"divide.c", "-mthumb"}, {"divide_zero.c", "-mthumb"}}, {"-march=armv7-a", "-mword-relocations"}, {}, libgcc},
     false},
};

const uint32_t load_addresses[] = {0x00100000, 0x02345670, 0x3E000000};

// The symbols of prog.elf as nm lists them (Thumb bit cleared): name to address.
std::map<std::string, uint32_t> symbol_addresses(const TempDir& dir) {
  ProcessResult listed = run_process({ARM_NM, "prog.elf"}, dir.path);
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  std::map<std::string, uint32_t> addresses;
  std::istringstream lines(listed.out);
  std::string address, kind, name;
  while (lines >> address >> kind >> name) addresses[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  return addresses;
}

bool has_stub(const std::map<std::string, uint32_t>& symbols) {
  return std::any_of(symbols.begin(), symbols.end(), [](const auto& symbol) {
    return symbol.first.ends_with("_from_arm") || symbol.first.ends_with("_from_thumb") ||
           symbol.first.ends_with("_veneer");
  });
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

class LibgccSampleTest : public testing::TestWithParam<Build> {};

TEST_P(LibgccSampleTest, ConvertsThroughTheFilterAndRunsAnywhere) {
  const Build& build = GetParam();
  TempDir dir;
  ProcessResult built = build_arm_program(dir, build.program);
  ASSERT_EQ(built.exit_status, 0) << built.err;
  // libgcc's unwind index comes along whatever the program's own flags are.
  ProcessResult listing = run_process({ARM_OBJDUMP, "-r", "prog.elf"}, dir.path);
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  EXPECT_NE(listing.out.find("RELOCATION RECORDS FOR [.ARM.exidx]:\n"), std::string::npos) << listing.out;
  // The stubs the linker made for these builds are relative to the pc: no warning for them.
  EXPECT_EQ(has_stub(symbol_addresses(dir)), build.has_stubs);

  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir.path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.err, "");

  for (const Call& call : calls) {
    const std::string a = std::to_string(call.a), b = std::to_string(call.b);
    ProcessResult linked = run_process({LOADER_SIM_BIN, "elf", "prog.elf", a, b}, dir.path);
    EXPECT_EQ(linked.exit_status, 0) << linked.err;
    EXPECT_TRUE(linked.out.ends_with(result_line(call.expected))) << "a=" << a << " b=" << b << "\n" << linked.out;
    for (uint32_t load_address : load_addresses) {
      SCOPED_TRACE("load address " + hex(load_address) + " a=" + a + " b=" + b);
      ProcessResult run =
          run_process({LOADER_SIM_BIN, "module", "prog.mod", a, b, std::to_string(load_address)}, dir.path);
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out.ends_with(result_line(call.expected))) << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, LibgccSampleTest, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// --use-blx alone leaves the two stubs by which libgcc's ARM code reaches the Thumb handlers:
// ldr pc, [pc, #-4] and the handler's address, a word without a relocation record.
TEST(LibgccSamplesTest, StubsLeftWithoutPicVeneersAreNamedAndFault) {
  TempDir dir;
  Build build = builds[1];
  build.program.extra_link_flags = {"-Wl,--use-blx"};
  ProcessResult built = build_arm_program(dir, build.program);
  ASSERT_EQ(built.exit_status, 0) << built.err;
  std::map<std::string, uint32_t> symbols = symbol_addresses(dir);

  std::vector<std::pair<uint32_t, std::string>> expected_lines;
  for (const char* handler : {"__aeabi_idiv0", "__aeabi_ldiv0"}) {
    const std::string stub = "__" + std::string(handler) + "_from_arm";
    ASSERT_EQ(symbols.count(stub), 1u) << stub;
    uint32_t at = symbols[stub];
    expected_lines.emplace_back(at, "Warning: linker stub \"" + stub + "\" at image offset " + hex(at) +
                                        " jumps to link address " + hex(symbols[handler] | 1) +
                                        " through an unrelocated word at " + hex(at + 4) +
                                        "; use ld option \"--pic-veneer\"\n");
  }
  std::sort(expected_lines.begin(), expected_lines.end());
  std::string expected_err;
  for (const auto& line : expected_lines) expected_err += line.second;
  std::vector<std::string> stubs;
  for (const auto& symbol : symbols)
    if (symbol.first.ends_with("_from_arm")) stubs.push_back(symbol.first);
  EXPECT_EQ(stubs.size(), 2u);

  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir.path);
  EXPECT_EQ(converted.exit_status, 0);
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.err, expected_err);
  ASSERT_TRUE(file_exists(dir.file("prog.mod")));

  // zelkmod's check against the ELF finds the same stubs, as errors.
  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "prog.mod", "prog.elf"}, dir.path);
  EXPECT_EQ(checked.exit_status, 1);
  std::string expected_check;
  for (const auto& line : expected_lines)
    expected_check += "error: " + line.second.substr(std::string("Warning: ").size());
  expected_check += "prog.mod: 2 errors\n";
  EXPECT_EQ(checked.out + checked.err, expected_check);

  // Every test that does not divide by zero passes; a division by zero jumps to the link address.
  for (uint32_t load_address : load_addresses) {
    SCOPED_TRACE("load address " + hex(load_address));
    ProcessResult passes = run_process({LOADER_SIM_BIN, "module", "prog.mod", "100", "7", std::to_string(load_address)}, dir.path);
    EXPECT_EQ(passes.exit_status, 0) << passes.err;
    EXPECT_TRUE(passes.out.ends_with(result_line(calls[0].expected))) << passes.out;
    ProcessResult faults = run_process({LOADER_SIM_BIN, "module", "prog.mod", "5", "0", std::to_string(load_address)}, dir.path);
    EXPECT_NE(faults.exit_status, 0) << faults.out;
    EXPECT_NE(faults.err.find("loader_sim: the program did not return"), std::string::npos) << faults.err;
  }
}

}  // namespace
