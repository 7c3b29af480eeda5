#include "link_checks.h"

#include "formatted.h"
#include "relocation_records.h"

std::vector<std::string> link_problems(const ElfFile& elf) {
  const SymbolTable& symbols = elf.symbols;
  const uint32_t entry = elf.entry;
  std::vector<std::string> problems;
  if (!symbols.present) return problems;
  if (!has_relocation_section(elf.sections))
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
