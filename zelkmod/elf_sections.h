// What zelkmod takes from the ELF file a module was made from: its sections by name, the words
// that its R_ARM_ABS32 records mark as absolute addresses, and its layout problems. Everything is
// read through the converter's bounds-checked accessors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elf_image.h"

struct IndexedSection {
  uint16_t index = 0;
  std::string name;  // empty when the section has no readable name
  SectionHeader header;
  uint32_t sh_link = 0;
  uint32_t sh_info = 0;
};

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;
constexpr uint32_t R_ARM_ABS32 = 2;

// Why the image cannot be used: too short for an ELF header, not a 32-bit little-endian ELF
// file, or section headers outside the file. Empty when it can.
std::string elf_problem(const ElfImage& image);

// Every section header that lies within the file, in header order.
std::vector<IndexedSection> elf_sections(const ElfImage& image);

// The section with that header index; nothing when its header lies outside the file.
const IndexedSection* section_by_index(const std::vector<IndexedSection>& sections, uint32_t index);

// The last section of that name, as the converter takes it; nothing when there is none.
const IndexedSection* section_by_name(const std::vector<IndexedSection>& sections, std::string_view name);

// Allocated sections: SHF_ALLOC set, with a size.
bool is_allocated(const IndexedSection& section);

// A word that an R_ARM_ABS32 record marks: its link address (an image offset) and the section
// that holds it.
struct AbsoluteWord {
  uint32_t offset;
  std::string section;
};

// The R_ARM_ABS32 records of the relocation sections of allocated sections, in file order.
std::vector<AbsoluteWord> absolute_words(const ElfImage& image,
                                         const std::vector<IndexedSection>& sections);
