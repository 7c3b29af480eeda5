/*
 * Finds the words in allocated sections that ARM ABS32 or TARGET1 relocation records mark, reading
 * each SHT_REL section's entries. Each word is classed by its record's symbol as an address, an
 * undefined symbol's value or an absolute value.
 */
#include "relocation_records.h"

#include "elf_sections.h"

namespace {

// Each entry is r_offset then r_info; a trailing part shorter than this is not read.
constexpr uint32_t REL_ENTRY_SIZE = 8;

}  // namespace

bool has_relocation_section(const std::vector<IndexedSection>& sections) {
  for (const IndexedSection& section : sections)
    if (section.header.sh_type == SHT_REL || section.header.sh_type == SHT_RELA) return true;
  return false;
}

std::vector<AbsoluteWord> absolute_words(const ElfImage& image,
                                         const std::vector<IndexedSection>& sections,
                                         const SymbolTable& symbols) {
  std::vector<AbsoluteWord> words;
  for (const IndexedSection& rel : sections) {
    if (rel.header.sh_type != SHT_REL) continue;
    const IndexedSection* target = section_by_index(sections, rel.header.sh_info);
    // sh_info names the section the records apply to; records for a missing or unallocated one are
    // dropped.
    if (!target || !is_allocated(*target)) continue;
    std::optional<std::string_view> records = section_contents(image, rel.header);
    if (!records) continue;
    // In an executable a record's offset is the link address of the word it marks.
    for (size_t at = 0; at + REL_ENTRY_SIZE <= records->size(); at += REL_ENTRY_SIZE) {
      uint32_t r_offset = *read_u32(image, uint64_t{rel.header.sh_offset} + at);
      uint32_t r_info = *read_u32(image, uint64_t{rel.header.sh_offset} + at + 4);
      // Low byte is the type, the rest the symbol index: r_info 0x302 gives type 2, symbol 3.
      uint32_t type = r_info & 0xff;
      if (type != R_ARM_ABS32 && type != R_ARM_TARGET1) continue;
      AbsoluteWord word{r_offset, target->name, WordHolds::address, {}};
      uint32_t number = r_info >> 8;
      // An index past the symbol table keeps the word as an address with no symbol name.
      if (number < symbols.symbols.size()) {
        const SymbolRecord& symbol = symbols.symbols[number];
        if (symbol.shndx == SHN_UNDEF) word.holds = WordHolds::undefined_value;
        else if (!in_a_section(symbol)) word.holds = WordHolds::absolute_value;
        word.symbol = symbol.name;
      }
      words.push_back(word);
    }
  }
  return words;
}
