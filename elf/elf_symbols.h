// The symbols of an ELF file's symbol table, to name the places a run went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_file.h"

struct ElfSymbol {
  uint32_t address;  // bit 0 of a Thumb function's value cleared
  std::string name;
  bool typed;        // a function or an object, named in preference to a plain label
};

// The named function, object and plain symbols of the symbol table, sorted by address; mapping
// symbols ($a, $t, $d), section and file symbols, and undefined and absolute symbols are left out.
std::vector<ElfSymbol> elf_symbols(const ElfFile& elf);

// "name" or "name+0x1c" for the symbol at or before the address; empty when there is none.
std::string symbol_at_or_before(const std::vector<ElfSymbol>& symbols, uint32_t address);
