// The link options a module needs, found from the ELF's symbol table: each case a small program
// with or without relocation records and with OPXMod_Load here or there.
#include "link_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tiny_elf.h"

namespace {

const std::string NO_RECORDS =
    "elf file \"app.elf\" has no relocation records, so the module's table is empty and every absolute address "
    "in it keeps its link-time value; use ld option \"--emit-relocs\"";

std::string not_the_entry(const char* load) {
  return std::string("entry point 0x00000010 is not OPXMod_Load at ") + load +
         "; use ld option \"-e OPXMod_Load\"";
}

// usual_program() (entry 0x10, no word of it within the image) with the symbols as its table
// (index 6) when there are any, a relocation section for .text of the given type when there is
// one, and the given word as its .data's second.
ElfFile program(const std::optional<std::vector<TinySymbol>>& symbols,
                std::optional<uint32_t> relocation_type, uint32_t data_word = 0x84) {
  TinyElf elf = usual_program();
  elf.sections[2].contents = le_words({0x11111111, data_word});
  if (symbols)
    for (const TinySection& section : symbol_table_sections(*symbols, 6)) elf.sections.push_back(section);
  if (relocation_type) {
    TinySection records = rel_section(".rel.text", 1, 6, {{0x20, 2, 1}});
    records.type = *relocation_type;
    elf.sections.push_back(records);
  }
  return read_elf_file(elf_image_from_bytes(build_elf(elf), "app.elf"));
}

TinySymbol load_at(uint32_t value, uint16_t shndx = 1) { return {"OPXMod_Load", value, 4, shndx, 2}; }

struct Case {
  const char* what;
  std::optional<std::vector<TinySymbol>> symbols;
  std::optional<uint32_t> relocation_type;  // 9 SHT_REL, 4 SHT_RELA
  std::vector<std::string> problems;
  uint32_t data_word = 0x84;  // an address within the image (it ends at 0x120)
};

TEST(LinkChecksTest, RelocationRecordsAndTheEntryPoint) {
  const Case cases[] = {
      {"no symbol table: never questioned", std::nullopt, std::nullopt, {}},
      {"OPXMod_Load is the entry", std::vector{load_at(0x10)}, 9, {}},
      {"symbols without relocation records", std::vector{load_at(0x10)}, std::nullopt, {NO_RECORDS}},
      {"the image's last byte", std::vector{load_at(0x10)}, std::nullopt, {NO_RECORDS}, 0x11f},
      // A program that only computes with its arguments needs no records: no word to fix up.
      {"no word within the image", std::vector{load_at(0x10)}, std::nullopt, {}, 0x22222222},
      {"its end is no address", std::vector{load_at(0x10)}, std::nullopt, {}, 0x120},
      {"nor is 0", std::vector{load_at(0x10)}, std::nullopt, {}, 0},
      {"an SHT_RELA section counts as records", std::vector{load_at(0x10)}, 4, {}},
      {"the entry elsewhere", std::vector{load_at(0x14)}, 9, {not_the_entry("0x00000014")}},
      {"no OPXMod_Load", std::vector{TinySymbol{"main", 0x14, 4, 1, 2}}, 9, {}},
      // Only a symbol in a section is a place the entry could be.
      {"OPXMod_Load undefined or absolute", std::vector{load_at(0x14, 0), load_at(0x14, 0xfff1)}, 9, {}},
      {"the first of two is named", std::vector{load_at(0x18), load_at(0x14)}, 9,
       {not_the_entry("0x00000018")}},
      {"either of two may be the entry", std::vector{load_at(0x18), load_at(0x10)}, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(link_problems(program(c.symbols, c.relocation_type, c.data_word)), c.problems);
  }
}

}  // namespace
