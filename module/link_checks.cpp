#include "link_checks.h"

#include <algorithm>

#include "elf_sections.h"
#include "formatted.h"
#include "little_endian.h"
#include "relocation_records.h"

namespace {

constexpr uint32_t SHT_NOBITS = 8;

// Whether an aligned word of an allocated section holds a value that lies within the image (0
// excepted: padding and cleared words hold it): such a word would need a fix-up, had the link
// kept its record. A program without one (a function that only computes with its arguments)
// needs no table, whatever the link options were.
bool has_address_like_words(const std::vector<IndexedSection>& sections) {
  uint64_t image_end = 0;
  for (const IndexedSection& section : sections)
    if (is_allocated(section))
      image_end = std::max<uint64_t>(image_end, uint64_t{section.header.sh_addr} + section.header.sh_size);
  for (const IndexedSection& section : sections) {
    if (!is_allocated(section) || section.header.sh_type == SHT_NOBITS) continue;
    const std::string_view bytes = section.contents;
    for (size_t at = (4 - section.header.sh_addr % 4) % 4; at + 4 <= bytes.size(); at += 4) {
      const uint32_t word = load_le32(bytes.data() + at);
      if (word != 0 && word < image_end) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> link_problems(const ElfFile& elf) {
  const SymbolTable& symbols = elf.symbols;
  const uint32_t entry = elf.entry;
  std::vector<std::string> problems;
  if (!symbols.present) return problems;
  if (!has_relocation_section(elf.sections) && has_address_like_words(elf.sections))
    problems.push_back(formatted(
        "elf file \"%s\" has no relocation records, so the module's table is empty and every "
        "absolute address in it keeps its link-time value; use ld option \"--emit-relocs\"",
        elf.image.path.c_str()));

  const SymbolRecord* load = nullptr;
  for (const SymbolRecord& symbol : symbols.symbols) {
    if (symbol.name != "OPXMod_Load" || !in_a_section(symbol)) continue;
    if (symbol.value == entry) return problems;
    if (!load) load = &symbol;
  }
  if (load)
    problems.push_back(formatted("entry point 0x%08x is not OPXMod_Load at 0x%08x; use ld option "
                                 "\"-e OPXMod_Load\"",
                                 entry, load->value));
  return problems;
}
