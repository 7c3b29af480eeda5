/*
 * Looks up entries in the list that read_sections gives, in header order: by index through a
 * binary search, by name through a full scan.
 */
#include "elf_sections.h"

#include <algorithm>

const IndexedSection* section_by_index(const std::vector<IndexedSection>& sections, uint32_t index) {
  // The sections are in header order, so a binary search finds one by index.
  auto at = std::lower_bound(sections.begin(), sections.end(), index,
                             [](const IndexedSection& s, uint32_t i) { return s.index < i; });
  // Indexes whose header lay outside the file are absent from the list, so only an exact match
  // counts.
  return at != sections.end() && at->index == index ? &*at : nullptr;
}

const IndexedSection* section_by_name(const std::vector<IndexedSection>& sections, std::string_view name) {
  const IndexedSection* found = nullptr;
  for (const IndexedSection& section : sections)
    if (section.name == name) found = &section;
  return found;
}

bool is_allocated(const IndexedSection& section) {
  // Unlike allocated_with_contents, this counts SHT_NOBITS sections and leaves out those of size
  // 0.
  return (section.header.sh_flags & SHF_ALLOC) != 0 && section.header.sh_size != 0;
}
