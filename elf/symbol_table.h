// The ELF file's symbol table: every symbol in table order, so that a relocation record's symbol
// number finds its symbol.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "elf_image.h"

constexpr uint16_t SHN_UNDEF = 0;
constexpr uint16_t SHN_LORESERVE = 0xff00;
constexpr uint16_t SHN_ABS = 0xfff1;
constexpr unsigned STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2;

struct SymbolRecord {
  std::string_view name;  // within the image; empty when st_name is 0 or the name lies outside
  uint32_t value = 0;
  uint32_t size = 0;
  unsigned type = 0;  // the low four bits of st_info
  uint16_t shndx = 0;
};

// Neither undefined nor absolute nor otherwise reserved: the symbol names a place in a section.
bool in_a_section(const SymbolRecord& symbol);

struct SymbolTable {
  bool present = false;  // the file has a symbol table whose entries lie within it
  std::vector<SymbolRecord> symbols;  // index = symbol number; the null symbol first
};

// The first SHT_SYMTAB section's symbols, named from its linked string table. A table that lies
// outside the file counts as none; nothing outside the image is read.
SymbolTable read_symbol_table(const ElfImage& image, const std::vector<IndexedSection>& sections);
