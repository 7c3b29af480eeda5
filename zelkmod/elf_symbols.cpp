/*
 * Collects named symbols from every SHT_SYMTAB section, taking their names from the string table
 * that the section's sh_link points to. It sorts them by address so that symbol_at_or_before can
 * turn an address into a name plus an offset.
 */
#include "elf_symbols.h"

#include <algorithm>
#include <cstdio>

namespace {

// An ELF32 symbol is 16 bytes: st_name, st_value, st_size, st_info, st_other and st_shndx.
constexpr uint32_t SYMBOL_SIZE = 16;
constexpr unsigned STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2;
constexpr uint16_t SHN_UNDEF = 0;

}  // namespace

std::vector<ElfSymbol> elf_symbols(const ElfImage& image, const std::vector<IndexedSection>& sections) {
  std::vector<ElfSymbol> symbols;
  for (const IndexedSection& table : sections) {
    if (table.header.sh_type != SHT_SYMTAB) continue;
    const IndexedSection* strings = section_by_index(sections, table.sh_link);
    std::optional<std::string_view> entries = section_contents(image, table.header);
    if (!strings || !entries) continue;
    for (size_t at = 0; at + SYMBOL_SIZE <= entries->size(); at += SYMBOL_SIZE) {
      uint64_t base = uint64_t(table.header.sh_offset) + at;
      uint32_t st_name = *read_u32(image, base);
      uint32_t st_value = *read_u32(image, base + 4);
      // The symbol type is the low four bits of st_info at byte 12; st_shndx is read at byte 14.
      unsigned type = static_cast<unsigned char>((*entries)[at + 12]) & 0xf;
      uint16_t shndx = *read_u16(image, base + 14);
      // Unnamed and undefined symbols are dropped, and so are types other than none, object and
      // function, such as section and file symbols.
      if (st_name == 0 || shndx == SHN_UNDEF) continue;
      if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC) continue;
      std::optional<std::string_view> name = section_name(image, strings->header, st_name);
      // Names starting with $ are ARM mapping symbols such as $a, $t and $d, which mark code or
      // data rather than name anything.
      if (!name || name->empty() || (*name)[0] == '$') continue;
      // A Thumb function's value has bit 0 set; clearing it gives the address of its first
      // instruction.
      if (type == STT_FUNC) st_value &= ~1u;
      symbols.push_back({st_value, std::string(*name), type != STT_NOTYPE});
    }
  }
  // Of several symbols at one address the last is named, so functions and objects go last.
  std::stable_sort(symbols.begin(), symbols.end(), [](const ElfSymbol& a, const ElfSymbol& b) {
    return a.address != b.address ? a.address < b.address : a.typed < b.typed;
  });
  return symbols;
}

std::string symbol_at_or_before(const std::vector<ElfSymbol>& symbols, uint32_t address) {
  auto after = std::upper_bound(symbols.begin(), symbols.end(), address,
                                [](uint32_t a, const ElfSymbol& s) { return a < s.address; });
  // symbols must be sorted by address, as elf_symbols returns them. An address below the first
  // symbol, or an empty list, gives an empty name.
  if (after == symbols.begin()) return "";
  const ElfSymbol& symbol = *(after - 1);
  if (symbol.address == address) return symbol.name;
  char offset[16];
  // For example, address 0x1010 with the nearest symbol f at 0x1000 gives "f+0x10".
  std::snprintf(offset, sizeof offset, "+0x%x", address - symbol.address);
  return symbol.name + offset;
}
