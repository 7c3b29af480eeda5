#include "elf_symbols.h"

#include <algorithm>

#include "formatted.h"
#include "symbol_table.h"

std::vector<ElfSymbol> elf_symbols(const ElfFile& elf) {
  std::vector<ElfSymbol> symbols;
  for (const SymbolRecord& symbol : elf.symbols.symbols) {
    // An undefined or absolute symbol names no place of the program.
    if (!in_a_section(symbol)) continue;
    if (symbol.type != STT_NOTYPE && symbol.type != STT_OBJECT && symbol.type != STT_FUNC) continue;
    if (symbol.name.empty() || symbol.name[0] == '$') continue;
    uint32_t address = symbol.type == STT_FUNC ? symbol.value & ~1u : symbol.value;
    symbols.push_back({address, std::string(symbol.name), symbol.type != STT_NOTYPE});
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
  if (after == symbols.begin()) return "";
  const ElfSymbol& symbol = *(after - 1);
  if (symbol.address == address) return symbol.name;
  return symbol.name + formatted("+0x%x", address - symbol.address);
}
