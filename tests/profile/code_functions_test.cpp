// The functions a profile names, from a small ELF's symbols without DWARF: a function symbol of
// the code, a Thumb one (bit 0 cleared), one without a size (it reaches the next), two at one
// address (the first name wins), a C++ name (demangled); objects and data name none.
#include "code_functions.h"

#include <gtest/gtest.h>

#include "tiny_elf.h"

namespace {

CodeFunctions small_program_functions() {
  TinyElf program;
  program.sections.push_back(text_section(std::string(0x40, '\0')));
  program.sections.push_back(progbits_section(".data", 0x80, std::string(0x10, '\0')));
  program.sections.back().flags = 0x3;  // SHF_ALLOC | SHF_WRITE
  const std::vector<TinySymbol> symbols = {
      {"first", 0x00, 0x10, 1, 2},   {"alias_b", 0x10, 0x08, 1, 2}, {"alias_a", 0x10, 0x08, 1, 2},
      {"_Z4stepi", 0x18, 0, 1, 2},   {"table", 0x2c, 4, 1, 1},      {"thumb", 0x31, 0x08, 1, 2},
      {"in_data", 0x80, 0x04, 2, 2},
  };
  for (TinySection& section : symbol_table_sections(symbols, 3)) program.sections.push_back(section);
  ElfFile elf = read_elf_file(elf_image_from_bytes(build_elf(program), "app.elf"));
  return code_functions(elf, SourceLines{});
}

TEST(CodeFunctions, SymbolsOfTheCodeNameItsFunctions) {
  const CodeFunctions functions = small_program_functions();
  auto name_at = [&](uint32_t address) { return functions.functions[function_at(functions, address)].name; };
  EXPECT_EQ(name_at(0x04), "first");
  EXPECT_EQ(name_at(0x10), "alias_a");
  EXPECT_EQ(name_at(0x18), "step(int)");
  EXPECT_EQ(name_at(0x2e), "step(int)");  // up to the next function, past the object
  EXPECT_EQ(name_at(0x30), "thumb");
  EXPECT_EQ(name_at(0x38), UNSYMBOLED_NAME);
  EXPECT_EQ(name_at(0x80), UNSYMBOLED_NAME);  // a function symbol in data
  EXPECT_EQ(functions.functions[PROLOGUE_FUNCTION].name, PROLOGUE_NAME);
  // Without line tables, every place is in the unknown file at line 0.
  EXPECT_EQ(source_place(functions, 0x04, function_at(functions, 0x04)), (SourcePlace{UNKNOWN_FILE, 0}));
  EXPECT_EQ(functions.files, std::vector<std::string>{UNKNOWN_FILE_NAME});
}

}  // namespace
