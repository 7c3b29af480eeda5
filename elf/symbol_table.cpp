/*
 * Reads the first SHT_SYMTAB section's 16-byte entries into SymbolRecords in table order. Names
 * come from the linked string table when that table can be found.
 */
#include "symbol_table.h"

namespace {

constexpr uint32_t SYMBOL_SIZE = 16;

}  // namespace

bool in_a_section(const SymbolRecord& symbol) {
  return symbol.shndx != SHN_UNDEF && symbol.shndx < SHN_LORESERVE;
}

SymbolTable read_symbol_table(const ElfImage& image, const std::vector<IndexedSection>& sections) {
  SymbolTable table;
  for (const IndexedSection& section : sections) {
    if (section.header.sh_type != SHT_SYMTAB) continue;
    std::optional<std::string_view> entries = section_contents(image, section.header);
    // When the first symbol table's contents lie outside the file, the search ends here: later
    // SHT_SYMTAB sections are not tried, and the table stays absent.
    if (!entries) return table;
    // A string table outside the file leaves the symbols without names.
    std::optional<SectionHeader> names;
    // find_section_header takes a 16-bit index, so a larger link leaves every symbol unnamed.
    if (section.header.sh_link <= 0xffff)
      names = find_section_header(image, static_cast<uint16_t>(section.header.sh_link));
    table.present = true;
    table.symbols.reserve(entries->size() / SYMBOL_SIZE);
    // The offsets are absolute in the image, and only whole entries are read, so a partial entry
    // at the end is dropped.
    for (uint64_t at = section.header.sh_offset;
         at + SYMBOL_SIZE <= uint64_t{section.header.sh_offset} + entries->size(); at += SYMBOL_SIZE) {
      // st_name, st_value, st_size, st_info, st_other, st_shndx; the entry lies within the image.
      SymbolRecord symbol;
      uint32_t st_name = *read_u32(image, at);
      symbol.value = *read_u32(image, at + 4);
      symbol.size = *read_u32(image, at + 8);
      symbol.type = static_cast<unsigned char>(image.bytes[at + 12]) & 0xf;
      symbol.shndx = *read_u16(image, at + 14);
      if (names && st_name != 0)
        symbol.name = section_name(image, *names, st_name).value_or(std::string_view());
      table.symbols.push_back(symbol);
    }
    return table;
  }
  return table;
}
