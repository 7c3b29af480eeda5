#include "linker_stubs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tiny_elf.h"

namespace {

// A small program with the two shapes of stub that load an address, as GNU ld writes them:
//   0x00 far:     ARM code                      0x10 handler: Thumb code
//   0x20 ____handler_from_arm: ldr pc, [pc, #-4]; .word handler (0x11)
//   0x28 __far_veneer (Thumb): bx pc; b.n; ldr ip, [pc]; bx ip; .word far (0x00)
// .text is section 1, .bss section 2, the symbol table 3 and its names 4.
struct StubProgram {
  std::vector<uint32_t> text = {0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE12FFF1E, 0x47702000, 0x46C046C0,
                                0x46C046C0, 0x46C046C0, 0xE51FF004, 0x00000011, 0xE7FD4778, 0xE59FC000,
                                0xE12FFF1C, 0x00000000, 0xE1A00000, 0xE1A00000};
  std::vector<TinySymbol> symbols = {
      {"$a", 0x00},   {"far", 0x00, 0x10},    {"$t", 0x10},   {"handler", 0x11, 0x10},
      {"____handler_from_arm", 0x20, 8},      {"$a", 0x20},   {"$d", 0x24},
      {"__far_veneer", 0x29, 16},             {"$t", 0x28},   {"$a", 0x2c},
      {"$d", 0x34},   {"$a", 0x38},
  };
  std::function<void(TinyElf&)> damage = [](TinyElf&) {};
};

TinyElf build(const StubProgram& program) {
  TinyElf elf;
  elf.sections.push_back(text_section(le_words(program.text)));
  elf.sections.push_back(bss_section(0x100, 0x20));
  for (TinySection& section : symbol_table_sections(program.symbols, 3)) elf.sections.push_back(section);
  program.damage(elf);
  return elf;
}

std::vector<LinkerStub> stubs_of(const TinyElf& elf, std::vector<uint32_t> relocated) {
  return find_unrelocated_stubs(read_elf_file(elf_image_from_bytes(build_elf(elf), "app.elf")), relocated);
}

// Stubs as "name stub_offset word_offset word", for readable comparisons.
std::vector<std::string> described(const std::vector<LinkerStub>& stubs) {
  std::vector<std::string> lines;
  for (const LinkerStub& stub : stubs) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %x %x %x", stub.name.c_str(), stub.stub_offset, stub.word_offset, stub.word);
    lines.push_back(line);
  }
  return lines;
}

const std::vector<std::string> both_stubs = {"____handler_from_arm 20 24 11", "__far_veneer 28 34 0"};

struct Case {
  const char* name;
  std::function<void(StubProgram&)> change;
  std::vector<uint32_t> relocated;
  std::vector<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The cases name only symbols of the program; an unknown name is a mistake of the table.
TinySymbol& symbol_named(StubProgram& program, const std::string& name) {
  for (TinySymbol& symbol : program.symbols)
    if (symbol.name == name) return symbol;
  ADD_FAILURE() << "no symbol " << name;
  return program.symbols.front();
}

const Case cases[] = {
    {"unrelocated_words_found_in_image_order", [](StubProgram&) {}, {0x10, 0x3c}, both_stubs},
    {"relocated_words_pass", [](StubProgram&) {}, {0x34, 0x100, 0x24}, {}},
    {"one_relocated", [](StubProgram&) {}, {0x34}, {"____handler_from_arm 20 24 11"}},
    {"no_symbol_table", [](StubProgram& p) { p.damage = [](TinyElf& elf) { elf.sections.resize(2); }; }, {}, {}},
    {"no_mapping_symbols",
     [](StubProgram& p) { std::erase_if(p.symbols, [](const TinySymbol& s) { return s.name[0] == '$'; }); },
     {},
     {}},
    // A position-independent stub holds an offset from itself, not its target's address.
    {"offset_instead_of_address", [](StubProgram& p) { p.text[9] = 0xFFFFFFE9; p.text[13] = 0x10; }, {}, {}},
    // Without a symbol of the target's name, any address within code counts.
    {"target_unnamed_address_in_code",
     [](StubProgram& p) { symbol_named(p, "handler").name = "other"; },
     {},
     both_stubs},
    {"target_unnamed_word_outside_code",
     [](StubProgram& p) {
       symbol_named(p, "handler").name = "other";
       p.text[9] = 0x101;
     },
     {},
     {"__far_veneer 28 34 0"}},
    // Only the names the linker gives its stubs.
    {"other_names_not_stubs",
     [](StubProgram& p) {
       symbol_named(p, "____handler_from_arm").name = "handler_from_arm";
       symbol_named(p, "__far_veneer").name = "__veneer";
     },
     {},
     {}},
    {"stub_without_size_reaches_16_bytes",
     [](StubProgram& p) { symbol_named(p, "__far_veneer").size = 0; },
     {},
     both_stubs},
    // Hostile symbol tables: nothing read outside the file, no stub made up.
    {"symbol_table_outside_the_file",
     [](StubProgram& p) { p.damage = [](TinyElf& elf) { elf.sections[2].offset = 0x7FFFFFF0; }; },
     {},
     {}},
    {"symbol_table_longer_than_the_file",
     [](StubProgram& p) { p.damage = [](TinyElf& elf) { elf.sections[2].size = 0xFFFFFFF0; }; },
     {},
     {}},
    {"string_table_index_out_of_range",
     [](StubProgram& p) { p.damage = [](TinyElf& elf) { elf.sections[2].link = 0x12345; }; },
     {},
     {}},
    {"string_table_outside_the_file",
     [](StubProgram& p) { p.damage = [](TinyElf& elf) { elf.sections[3].offset = 0xFFFFFF00; }; },
     {},
     {}},
    {"name_outside_the_string_table",
     [](StubProgram& p) { symbol_named(p, "____handler_from_arm").name_offset = 0x10000; },
     {},
     {"__far_veneer 28 34 0"}},
    {"string_table_without_its_last_nul",
     [](StubProgram& p) {
       // The string table ends with the last symbol's name, here a stub's.
       p.damage = [](TinyElf& elf) { elf.sections[3].contents.pop_back(); };
       p.symbols.push_back({"__tail_veneer", 0x20, 8});
     },
     {},
     both_stubs},
    {"stub_beyond_its_section",
     [](StubProgram& p) {
       symbol_named(p, "____handler_from_arm").value = 0x3c;
       p.symbols.push_back({"$d", 0x3e});
       p.symbols.push_back({"__huge_veneer", 0xFFFFFFFF, 0xFFFFFFFF});
       p.symbols.push_back({"$d", 0xFFFFFFFC});
     },
     {},
     {"__far_veneer 28 34 0"}},
    {"stub_in_bss_or_absolute",
     [](StubProgram& p) {
       symbol_named(p, "____handler_from_arm").shndx = 2;
       symbol_named(p, "__far_veneer").shndx = 0xFFF1;
     },
     {},
     {}},
    {"section_index_out_of_range",
     [](StubProgram& p) {
       for (TinySymbol& symbol : p.symbols) symbol.shndx = 77;
     },
     {},
     {}},
};

class LinkerStubsTest : public testing::TestWithParam<Case> {};

TEST_P(LinkerStubsTest, FindsStubsWhoseAddressWordIsNotRelocated) {
  const Case& c = GetParam();
  StubProgram program;
  c.change(program);
  EXPECT_EQ(described(stubs_of(build(program), c.relocated)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, LinkerStubsTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LinkerStubsTest, Description) {
  EXPECT_EQ(stub_description({"____aeabi_idiv0_from_arm", 0x728, 0x72c, 0x25}),
            "linker stub \"____aeabi_idiv0_from_arm\" at image offset 0x00000728 jumps to link address "
            "0x00000025 through an unrelocated word at 0x0000072c; use ld option \"--pic-veneer\"");
  // A name from a damaged file stays on one line.
  EXPECT_EQ(stub_description({"__a\nb\x7f_veneer", 0, 4, 0xFFFFFFFF}),
            "linker stub \"__a?b?_veneer\" at image offset 0x00000000 jumps to link address "
            "0xffffffff through an unrelocated word at 0x00000004; use ld option \"--pic-veneer\"");
}

}  // namespace
