#include "relocation_records.h"

#include <algorithm>

#include "elf_sections.h"
#include "little_endian.h"

namespace {

constexpr uint32_t REL_ENTRY_SIZE = 8;

// Calls found(r_offset, symbol number, target section) for every absolute record of the SHT_REL
// sections whose target is allocated, in file order. Each section's records are bounds-checked
// as a whole, and whole records only are read.
template <typename Found>
void for_each_absolute_record(const std::vector<IndexedSection>& sections, Found found) {
  for (const IndexedSection& rel : sections) {
    if (rel.header.sh_type != SHT_REL) continue;
    const IndexedSection* target = section_by_index(sections, rel.header.sh_info);
    if (!target || !is_allocated(*target)) continue;
    // Contents are kept only where they lie within the file.
    std::string_view records = rel.contents;
    if (records.size() != rel.header.sh_size) continue;
    // In an executable a record's offset is the link address of the word it marks.
    for (size_t at = 0; at + REL_ENTRY_SIZE <= records.size(); at += REL_ENTRY_SIZE) {
      uint32_t r_info = load_le32(records.data() + at + 4);
      uint32_t type = r_info & 0xff;
      if (type == R_ARM_ABS32 || type == R_ARM_TARGET1)
        found(load_le32(records.data() + at), r_info >> 8, *target);
    }
  }
}

WordHolds holds(const SymbolRecord& symbol) {
  if (symbol.shndx == SHN_UNDEF) return WordHolds::undefined_value;
  return in_a_section(symbol) ? WordHolds::address : WordHolds::absolute_value;
}

}  // namespace

bool has_relocation_section(const std::vector<IndexedSection>& sections) {
  for (const IndexedSection& section : sections)
    if (section.header.sh_type == SHT_REL || section.header.sh_type == SHT_RELA) return true;
  return false;
}

std::vector<AbsoluteWord> absolute_words(const std::vector<IndexedSection>& sections,
                                         const SymbolTable& symbols) {
  std::vector<AbsoluteWord> words;
  for_each_absolute_record(sections, [&](uint32_t offset, uint32_t number, const IndexedSection& target) {
    AbsoluteWord word{offset, target.name, WordHolds::address, {}};
    if (number < symbols.symbols.size()) {
      word.holds = holds(symbols.symbols[number]);
      word.symbol = symbols.symbols[number].name;
    }
    words.push_back(word);
  });
  return words;
}

std::vector<uint32_t> value_word_offsets(const std::vector<IndexedSection>& sections,
                                         const SymbolTable& symbols) {
  std::vector<uint32_t> offsets;
  if (!symbols.present) return offsets;
  // Few symbols hold values, so they are marked once rather than looked at for every record.
  std::vector<unsigned char> value(symbols.symbols.size());
  for (size_t i = 0; i < value.size(); ++i) value[i] = holds(symbols.symbols[i]) != WordHolds::address;
  for_each_absolute_record(sections, [&](uint32_t offset, uint32_t number, const IndexedSection&) {
    if (number < value.size() && value[number]) offsets.push_back(offset);
  });
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}
