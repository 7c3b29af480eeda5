/*
 * Answers questions about a loaded ELF image: elf_problem gives the first reason it cannot be
 * used, or an empty string, and the lookups search sections that read_sections lists in rising
 * header index.
 */
#include "elf_sections.h"

#include <algorithm>

std::string elf_problem(const ElfImage& image) {
  // This length check comes first, so the identification bytes below are always present.
  if (image.bytes_read < ELF_HEADER_SIZE)
    return "\"" + image.path + "\" is too short for an ELF file: " +
           std::to_string(image.bytes_read) + " bytes";
  const unsigned char* ident = image.bytes.get();
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
    return "\"" + image.path + "\" is not an ELF file";
  if (ident[4] != 1 || ident[5] != 1)
    return "\"" + image.path + "\" is not a 32-bit little-endian ELF file";
  for (uint16_t index = 0; index < elf_shnum(image); ++index)
    if (!find_section_header(image, index))
      return "section header " + std::to_string(index) + " of \"" + image.path +
             "\" lies outside the file";
  return "";
}

const IndexedSection* section_by_index(const std::vector<IndexedSection>& sections, uint32_t index) {
  // The sections are in header order, so a binary search finds one by index.
  auto at = std::lower_bound(sections.begin(), sections.end(), index,
                             [](const IndexedSection& s, uint32_t i) { return s.index < i; });
  // A header that read_sections skipped leaves a gap, so the found entry's index is still
  // compared.
  return at != sections.end() && at->index == index ? &*at : nullptr;
}

const IndexedSection* section_by_name(const std::vector<IndexedSection>& sections, std::string_view name) {
  const IndexedSection* found = nullptr;
  // No early return: a later section of that name replaces an earlier one.
  for (const IndexedSection& section : sections)
    if (section.name == name) found = &section;
  return found;
}

bool is_allocated(const IndexedSection& section) {
  return (section.header.sh_flags & SHF_ALLOC) != 0 && section.header.sh_size != 0;
}
