// zelkmod check on damaged modules: each damage with the exact report and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "process.h"

namespace {

// One damaged module and what `zelkmod check` must print for it: the report lines on standard
// output, then "m.mod: " with the summary, and the exit status.
struct Damage {
  const char* name;
  std::string module;
  std::string report;  // standard output before the summary line
  std::string summary;
  int status;
};

// Lets gtest name a failing parameter by its name instead of printing the whole struct with its
// module bytes.
void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

std::vector<Damage> damages() {
  ModuleParts crossed = answer_module();
  // A table start of 0x18 after a table end of 0x14 gives a negative length, reported as crossed
  // parameter words.
  crossed.reloc_table_start = 0x18;
  crossed.reloc_table_end = 0x14;
  ModuleParts outside = answer_module();
  // Both words lie past the 0x1c-byte image, so the report carries two errors and the summary is
  // plural.
  outside.reloc_table_end = 0x20;
  outside.bss_end = 0x40;
  ModuleParts arm_entry = answer_module();
  // 0x06 has bit 0 clear, which means ARM state, but it is not a multiple of 4.
  arm_entry.entry_offset = 0x06;
  ModuleParts wild = answer_module();
  // Index 3 is image offset 0x0c (3 × 4 bytes), the word that table entry 0 relocates; 0x1000 lies
  // past the image, which is only a warning, so the status stays 0.
  wild.image[3] = 0x1000;  // the relocated word points far past the image
  return {
      {"sound", module_file(answer_module()), "", "no problems found", 0},
      {"changed_prologue_word", with_word(module_file(answer_module()), 14, 0xE51F403C),
       "error: prologue word 14 is 0xe51f403c, the standard prologue has 0xe51f4038 there\n", "1 error", 1},
      {"crossed_parameter_words", module_file(crossed),
       "error: table start 0x00000018 lies after table end 0x00000014: the prologue relocates nothing\n", "1 error",
       1},
      {"table_outside_the_image", module_file(outside),
       "error: table end 0x00000020 lies outside the image (0x1c bytes)\n"
       "error: .bss end 0x00000040 (bss_end) lies outside the image (0x1c bytes)\n",
       "2 errors", 1},
      {"unaligned_arm_entry_point", module_file(arm_entry),
       "error: entry offset 0x00000006 is ARM code (bit 0 clear) but not word-aligned\n", "1 error", 1},
      {"unaligned_entry", module_file(answer_module_with_table({0x0c, 0x0e})),
       "error: table entry 1 names image offset 0x0000000e, which is not word-aligned: on ARMv5 the prologue's "
       "word load from it rotates the word, and the fix-up corrupts it\n",
       "1 error", 1},
      {"duplicate_entry", module_file(answer_module_with_table({0x0c, 0x0c})),
       "error: table entry 1 names image offset 0x0000000c, as entry 0 does: the base is added to that word "
       "twice\n",
       "1 error", 1},
      {"entry_outside_the_image", module_file(answer_module_with_table({0x0c, 0x20})),
       "error: table entry 1 names image offset 0x00000020, outside the image (0x1c bytes)\n", "1 error", 1},
      {"entry_inside_the_table", module_file(answer_module_with_table({0x18, 0x0c})),
       "error: table entry 0 names image offset 0x00000018, inside the table itself\n", "1 error", 1},
      {"word_pointing_outside", module_file(wild),
       "warning: table entry 0: the word at image offset 0x0000000c holds 0x00001000, which points outside the "
       "image (0x1c bytes)\n",
       "1 warning", 0},
  };
}

class DamagedModuleTest : public testing::TestWithParam<Damage> {};

TEST_P(DamagedModuleTest, CheckReportsTheDamage) {
  const Damage& damage = GetParam();
  TempDir dir;
  write_file(dir.file("m.mod"), damage.module);
  // Runs inside the temporary directory, so the relative name "m.mod" is what appears at the start
  // of the summary line.
  ProcessResult result = run_process({ZELKMOD_BIN, "check", "m.mod"}, dir.path);
  EXPECT_EQ(result.exit_status, damage.status);
  // Each report ends with exactly one summary line, and errors go to standard output, never to
  // standard error.
  EXPECT_EQ(result.out, damage.report + "m.mod: " + damage.summary + "\n");
  EXPECT_EQ(result.err, "");
}

// The lambda gives each test its damage's name, such as
// Damages/DamagedModuleTest.CheckReportsTheDamage/duplicate_entry.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedModuleTest, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
