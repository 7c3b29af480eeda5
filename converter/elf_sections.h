// Finding sections of an ELF file by index and name, and whether a file can be used at all, for
// the tools that look at an ELF beside its module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elf_image.h"

// Why the image cannot be used: too short for an ELF header, not a 32-bit little-endian ELF
// file, or section headers outside the file. Empty when it can.
std::string elf_problem(const ElfImage& image);

// The section with that header index; nothing when its header lies outside the file.
const IndexedSection* section_by_index(const std::vector<IndexedSection>& sections, uint32_t index);

// The last section of that name, as the converter takes it; nothing when there is none.
const IndexedSection* section_by_name(const std::vector<IndexedSection>& sections, std::string_view name);

// Allocated sections: SHF_ALLOC set, with a size.
bool is_allocated(const IndexedSection& section);
