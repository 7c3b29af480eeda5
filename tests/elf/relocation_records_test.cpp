// The words that the ELF's own relocation records mark as absolute, read from small ELF files:
// what each record's symbol makes the word hold, which records count, and which words the
// converter leaves out of the table.
#include "relocation_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tiny_elf.h"

namespace {

constexpr uint32_t ABS32 = 2, REL32 = 3, CALL = 28, TARGET1 = 38;
// Symbol numbers: 1 f, a function in .text; 2 k, an absolute constant; 3 w, undefined; 9 lies
// past the table.
constexpr uint32_t F = 1, K = 2, W = 3, BEYOND = 9;

// .text (1) at 0, .data (2) at 0x80, .comment (3) not allocated, the symbol table (4) and its
// names (5), then the given relocation sections.
TinyElf program(const std::vector<TinySection>& relocations) {
  TinyElf elf;
  elf.sections.push_back(text_section(std::string(0x40, '\0')));
  elf.sections.push_back(progbits_section(".data", 0x80, std::string(8, '\0')));
  TinySection comment = progbits_section(".comment", 0, "made by hand");
  comment.flags = 0;
  elf.sections.push_back(comment);
  const std::vector<TinySymbol> symbols = {{"f", 0x10, 4, 1, 2}, {"k", 0x1234, 0, 0xfff1}, {"w", 0, 0, 0}};
  for (const TinySection& section : symbol_table_sections(symbols, 4)) elf.sections.push_back(section);
  for (const TinySection& section : relocations) elf.sections.push_back(section);
  return elf;
}

std::string described(const AbsoluteWord& word) {
  const char* holds[] = {"address", "absolute", "undefined"};
  char offset[16];
  std::snprintf(offset, sizeof offset, "%x", word.offset);
  return std::string(offset) + " " + std::string(word.section) + " " + holds[static_cast<int>(word.holds)] +
         (word.symbol.empty() ? "" : " " + std::string(word.symbol));
}

struct Case {
  const char* what;
  std::vector<TinySection> relocations;
  std::function<void(TinyElf&)> damage;  // may be empty
  std::vector<std::string> words;        // absolute_words, described
  std::vector<uint32_t> values;          // value_word_offsets
  bool has_relocations = true;
};

TEST(RelocationRecordsTest, AbsoluteWordsAndTheWordsHoldingValues) {
  const TinySection text_records = rel_section(
      ".rel.text", 1, 4,
      {{0x20, ABS32, F}, {0x24, TARGET1, K}, {0x28, ABS32, W}, {0x2c, TARGET1, 0}, {0x30, ABS32, BEYOND}});
  TinySection cut = rel_section(".rel.text", 1, 4, {{0x20, ABS32, K}, {0x24, ABS32, K}});
  cut.size = 12;
  TinySection outside = rel_section(".rel.text", 1, 4, {{0x20, ABS32, K}});
  outside.offset = 0xFFFF0000;
  TinySection past_end = rel_section(".rel.text", 1, 4, {{0x20, ABS32, K}});
  past_end.size = 0x10000;
  TinySection rela = rel_section(".rela.text", 1, 4, {{0x20, ABS32, K}});
  rela.type = 4;  // SHT_RELA
  const Case cases[] = {
      {"each kind of symbol, through either absolute type", {text_records}, {},
       {"20 .text address f", "24 .text absolute k", "28 .text undefined w", "2c .text undefined",
        "30 .text address"},
       {0x24, 0x28, 0x2c}},
      // Without a symbol table every marked word counts as an address.
      {"no symbol table", {text_records}, [](TinyElf& e) { e.sections[3].type = 1; },
       {"20 .text address", "24 .text address", "28 .text address", "2c .text address", "30 .text address"},
       {}},
      {"records of other types",
       {rel_section(".rel.text", 1, 4, {{0x20, REL32, K}, {0x24, CALL, F}, {0x28, 0, K}, {0x2c, ABS32, K}})},
       {}, {"2c .text absolute k"}, {0x2c}},
      {"in file order across sections, the values sorted",
       {rel_section(".rel.data", 2, 4, {{0x84, ABS32, K}, {0x80, TARGET1, F}}),
        rel_section(".rel.text", 1, 4, {{0x24, ABS32, W}, {0x20, ABS32, F}})},
       {}, {"84 .data absolute k", "80 .data address f", "24 .text undefined w", "20 .text address f"},
       {0x24, 0x84}},
      {"targets that are not allocated",
       {rel_section(".rel.comment", 3, 4, {{0x0, ABS32, K}}), rel_section(".rel.null", 0, 4, {{0x4, ABS32, K}}),
        rel_section(".rel.gone", 99, 4, {{0x8, ABS32, K}})},
       {}, {}, {}},
      {"a last record cut short is left out", {cut}, {}, {"20 .text absolute k"}, {0x20}},
      {"records outside the file", {outside}, {}, {}, {}},
      {"records reaching past the end", {past_end}, {}, {}, {}},
      // A relocation section all the same, but its records are not the executable's.
      {"SHT_RELA", {rela}, {}, {}, {}},
      {"no relocation section", {}, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf elf = program(c.relocations);
    if (c.damage) c.damage(elf);
    ElfImage image = elf_image_from_bytes(build_elf(elf), "app.elf");
    std::vector<IndexedSection> sections = read_sections(image);
    SymbolTable symbols = read_symbol_table(image, sections);
    std::vector<std::string> words;
    for (const AbsoluteWord& word : absolute_words(sections, symbols)) words.push_back(described(word));
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(value_word_offsets(sections, symbols), c.values);
    EXPECT_EQ(has_relocation_section(sections), c.has_relocations);
  }
}

}  // namespace
