/*
 * Finds semihosting in a module in two ways: a byte scan of its image that counts every aligned
 * calling instruction, and a search of the ELF's symbols for librdimon's
 * initialise_monitor_handles within a section.
 */
#include "semihosting_scan.h"

#include "little_endian.h"
#include "symbol_table.h"

SemihostingScan scan_for_semihosting(std::string_view image) {
  SemihostingScan scan;
  for (size_t offset = 0; offset + 2 <= image.size(); offset += 2) {
    uint16_t half = *le16_at(image, offset);
    bool call = half == 0xDFAB || half == 0xBEAB;
    if (std::optional<uint32_t> word = offset % 4 == 0 ? le32_at(image, offset) : std::nullopt)
      call = call || (*word & 0x0FFFFFFF) == 0x0F123456 || *word == 0xE1200A7B;
    if (!call) continue;
    if (scan.calls++ == 0) scan.first_offset = static_cast<uint32_t>(offset);
  }
  return scan;
}

bool elf_links_semihosting(const ElfFile& elf) {
  for (const SymbolRecord& symbol : elf.symbols.symbols)
    if (symbol.name == "initialise_monitor_handles" && in_a_section(symbol)) return true;
  return false;
}
