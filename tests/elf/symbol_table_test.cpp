// The symbol table read from small ELF files: every symbol in table order with its name, value,
// size, type and section index, and nothing read outside the file when the table or its names
// lie elsewhere.
#include "symbol_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tiny_elf.h"

namespace {

// usual_program_with_symbols puts the symbol table at section index 7 (sections[6]) and its
// names at 8 (sections[7]).
constexpr size_t SYMTAB = 6, STRTAB = 7;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// One line per symbol: name, value, size, type, section index.
std::vector<std::string> described(const SymbolTable& table) {
  std::vector<std::string> lines;
  for (const SymbolRecord& symbol : table.symbols)
    lines.push_back(std::string(symbol.name) + " " + hex(symbol.value) + " " + hex(symbol.size) + " " +
                    std::to_string(symbol.type) + " " + hex(symbol.shndx));
  return lines;
}

TEST(SymbolTableTest, EverySymbolInTableOrder) {
  TinyElf elf = usual_program_with_symbols(false, 0x10);
  // st_info's binding (here global) is not part of the type.
  std::string& entries = elf.sections[SYMTAB].contents;
  entries[16 + 12] = 0x12;
  ElfImage image = elf_image_from_bytes(build_elf(elf), "app.elf");
  SymbolTable table = read_symbol_table(image, read_sections(image));
  EXPECT_TRUE(table.present);
  EXPECT_EQ(described(table), (std::vector<std::string>{" 0 0 0 0", "OPXMod_Load 10 4 2 1",
                                                        "stack_size 1234 0 0 fff1", "hook 0 0 0 0",
                                                        "table 84 4 1 3"}));
  const bool in_section[] = {false, true, false, false, true};
  for (size_t i = 0; i < table.symbols.size(); ++i) EXPECT_EQ(in_a_section(table.symbols[i]), in_section[i]) << i;
  EXPECT_FALSE(in_a_section(SymbolRecord{"common", 0, 4, STT_OBJECT, 0xfff2}));
}

struct Damage {
  const char* what;
  std::function<void(TinyElf&)> damage;
  bool present;
  std::vector<std::string> symbols;
};

TEST(SymbolTableTest, TablesAndNamesOutsideTheFile) {
  const std::vector<std::string> unnamed = {" 0 0 0 0", " 10 4 2 1", " 1234 0 0 fff1", " 0 0 0 0", " 84 4 1 3"};
  const Damage cases[] = {
      {"no symbol table", [](TinyElf& e) { e.sections.resize(SYMTAB); }, false, {}},
      {"table outside the file", [](TinyElf& e) { e.sections[SYMTAB].offset = 0xFFFF0000; }, false, {}},
      {"table reaching past the end", [](TinyElf& e) { e.sections[SYMTAB].size = 0x10000; }, false, {}},
      {"a last entry cut short is left out", [](TinyElf& e) { e.sections[SYMTAB].size = 5 * 16 - 1; }, true,
       {" 0 0 0 0", "OPXMod_Load 10 4 2 1", "stack_size 1234 0 0 fff1", "hook 0 0 0 0"}},
      {"string table outside the file", [](TinyElf& e) { e.sections[STRTAB].offset = 0xFFFF0000; }, true,
       unnamed},
      {"string table index past the headers", [](TinyElf& e) { e.sections[SYMTAB].link = 40; }, true, unnamed},
      {"string table index past 16 bits", [](TinyElf& e) { e.sections[SYMTAB].link = 0x10008; }, true, unnamed},
      {"a name past the string table",
       [](TinyElf& e) {
         std::string& entries = e.sections[SYMTAB].contents;
         entries[3 * 16 + 1] = 0x10;  // hook's st_name 0x1000 further
       },
       true, {" 0 0 0 0", "OPXMod_Load 10 4 2 1", "stack_size 1234 0 0 fff1", " 0 0 0 0", "table 84 4 1 3"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf elf = usual_program_with_symbols(false, 0x10);
    c.damage(elf);
    ElfImage image = elf_image_from_bytes(build_elf(elf), "app.elf");
    SymbolTable table = read_symbol_table(image, read_sections(image));
    EXPECT_EQ(table.present, c.present);
    EXPECT_EQ(described(table), c.symbols);
  }
}

}  // namespace
