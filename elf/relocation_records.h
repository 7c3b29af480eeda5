// The relocation records that the link kept in the ELF file (--emit-relocs), read from the file
// itself: which words hold absolute addresses and which hold constants the module must not move.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "elf_image.h"
#include "symbol_table.h"

constexpr uint32_t R_ARM_ABS32 = 2;
// The linker of this target resolves R_ARM_TARGET1 as R_ARM_ABS32.
constexpr uint32_t R_ARM_TARGET1 = 38;

// Whether the file has a relocation section (SHT_REL or SHT_RELA) at all.
bool has_relocation_section(const std::vector<IndexedSection>& sections);

// What the symbol of a word's record makes the word hold. An absolute symbol (a linker constant)
// or an undefined one (a weak symbol never defined, 0) gives a value, not an image address.
enum class WordHolds { address, absolute_value, undefined_value };

// A word that an absolute record (R_ARM_ABS32 or R_ARM_TARGET1) of an allocated section marks.
struct AbsoluteWord {
  uint32_t offset = 0;        // its link address, an image offset
  std::string_view section;   // the name of the section that holds it, within `sections`
  WordHolds holds = WordHolds::address;
  std::string_view symbol;    // the symbol's name, for messages
};

// Every such word, in file order, from the SHT_REL sections whose target section is allocated.
// A record whose symbol number lies beyond the table counts as an address. `sections` and the
// image must outlive the result.
std::vector<AbsoluteWord> absolute_words(const std::vector<IndexedSection>& sections,
                                         const SymbolTable& symbols);

// The image offsets of the words that hold a value rather than an address, sorted: what the
// converter leaves out of the table. Without a symbol table there are none.
std::vector<uint32_t> value_word_offsets(const std::vector<IndexedSection>& sections,
                                         const SymbolTable& symbols);
