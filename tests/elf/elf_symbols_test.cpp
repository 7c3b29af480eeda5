// The names that zelkmod gives addresses in its fault diagnoses: a place of the program is named
// after a symbol in a section, never after an absolute or undefined one.
#include "elf_symbols.h"

#include <gtest/gtest.h>

#include "tiny_elf.h"

namespace {

TEST(ElfSymbolsTest, AbsoluteAndUndefinedSymbolsNameNothing) {
  // OPXMod_Load at 0x10 and table at 0x84 in sections; stack_size = 0x1234 absolute; hook undefined.
  ElfFile elf = read_elf_file(elf_image_from_bytes(build_elf(usual_program_with_symbols(true, 0x10)), "app.elf"));
  std::vector<ElfSymbol> symbols = elf_symbols(elf);
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbol_at_or_before(symbols, 0x10), "OPXMod_Load");
  EXPECT_EQ(symbol_at_or_before(symbols, 0x1238), "table+0x11b4");
  EXPECT_EQ(symbol_at_or_before(symbols, 0x0), "");
}

}  // namespace
