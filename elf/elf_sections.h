// Finding sections of an ELF file by index and name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elf_image.h"

// The section with that header index; nothing when its header lies outside the file.
const IndexedSection* section_by_index(const std::vector<IndexedSection>& sections, uint32_t index);

// The last section of that name, as the converter takes it; nothing when there is none.
const IndexedSection* section_by_name(const std::vector<IndexedSection>& sections, std::string_view name);

// Allocated sections: SHF_ALLOC set, with a size.
bool is_allocated(const IndexedSection& section);
