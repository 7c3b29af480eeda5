// A module file parsed once: what is no module at all, the table entries that consistent
// parameter words name, and the prologue words that differ from the standard ones.
#include "module_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

// The standard prologue with `changed` of the words every module shares set to 0, from word 5 on.
std::string prologue_with_changed_words(int changed) {
  std::string bytes = module_file({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {}});
  for (int word = 5; word < 5 + changed; ++word) bytes = with_word(bytes, word, 0);
  return bytes;
}

// ELF files, empty files, text and short files are refused by every zelkmod command (its
// end-to-end test); here are the edges between a module and none.
TEST(ModuleFileTest, WhatIsNoModule) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;
  };
  const Case cases[] = {
      {"the ELF magic alone", "\x7f" "ELF"s, "an ELF file, not a module: convert it with zelkpack first"},
      {"less than the ELF magic", "\x7f" "EL"s, "3 bytes long, too short for a module's 156-byte prologue"},
      {"the prologue alone, whatever its parameter words", prologue_with_changed_words(0), ""},
      {"17 of the 35 shared words changed", prologue_with_changed_words(17), ""},
      {"18 changed", prologue_with_changed_words(18),
       "not a module: it does not start with the standard 156-byte prologue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(why_not_a_module(c.bytes), c.why);
  }
}

// The answer module's image is 0x1c bytes: code, a literal at 0x0c, 42, and two words from 0x14.
TEST(ModuleFileTest, EntriesOnlyWhereTheParameterWordsAreConsistent) {
  struct Case {
    const char* what;
    uint32_t start, end;
    std::optional<std::vector<uint32_t>> entries;
  };
  const Case cases[] = {
      {"one entry", 0x14, 0x18, std::vector<uint32_t>{0x0c}},
      {"to the end of the image", 0x14, 0x1c, std::vector<uint32_t>{0x0c, 0}},
      {"empty", 0x14, 0x14, std::vector<uint32_t>{}},
      {"start not word-aligned", 0x15, 0x18, std::nullopt},
      {"end not word-aligned", 0x14, 0x1a, std::nullopt},
      {"start after end", 0x18, 0x14, std::nullopt},
      {"end past the image", 0x14, 0x20, std::nullopt},
      // What the converter writes for a program whose empty .bss the linker put past a gap.
      {"empty, past the image", 0x40, 0x40, std::vector<uint32_t>{}},
      {"past the image", 0x40, 0x44, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleParts parts = answer_module();
    parts.reloc_table_start = c.start;
    parts.reloc_table_end = c.end;
    std::string bytes = module_file(parts);
    StepResult<ModuleFile> module = parse_module(FileBytes(bytes.begin(), bytes.end()), "m.mod");
    ASSERT_EQ(module.fault, "");
    EXPECT_EQ(module.value.header.reloc_table_start, c.start);
    EXPECT_EQ(module.value.header.bss_end, 0x1cu);
    EXPECT_EQ(module_image(module.value).size(), 0x1cu);
    EXPECT_EQ(module.value.entries, c.entries);
  }
}

TEST(ModuleFileTest, PrologueDifferencesLeaveOutTheParameterWords) {
  ModuleHeader header = make_module_header(0x14, 0x18, 0x1c, 0);
  EXPECT_EQ(prologue_differences(header), std::vector<int>{});
  header.branch_over_parameters = 0xEA000004;
  header.reloc_table_end = 0x10;
  header.entry_offset = 0x11;
  header.code[1] = 0;
  header.prefix_words[1] = 1;
  EXPECT_EQ(prologue_differences(header), (std::vector<int>{0, 6, 38}));
}

}  // namespace
