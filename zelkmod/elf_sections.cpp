/*
 * Reads the section table of an ELF image through the accessors of elf_image.h. elf_problem tells
 * whether the image is usable at all. elf_sections lists the headers that can be read in index
 * order, which section_by_index relies on for its binary search. absolute_words follows each
 * SHT_REL section's sh_info to its target section to collect the words marked R_ARM_ABS32.
 */
#include "elf_sections.h"

#include <algorithm>

namespace {

// A REL record is two 32-bit words, r_offset and r_info, with no addend.
constexpr uint32_t REL_ENTRY_SIZE = 8;

}  // namespace

std::string elf_problem(const ElfImage& image) {
  if (image.bytes_read < ELF_HEADER_SIZE)
    return "\"" + image.path + "\" is too short for an ELF file: " +
           std::to_string(image.bytes_read) + " bytes";
  const unsigned char* ident = image.bytes.get();
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
    return "\"" + image.path + "\" is not an ELF file";
  // ident[4] is the ELF class, 1 for 32-bit, and ident[5] the data encoding, 1 for little-endian.
  if (ident[4] != 1 || ident[5] != 1)
    return "\"" + image.path + "\" is not a 32-bit little-endian ELF file";
  // Every header from 0 to the header count minus one must lie within the file; the first that
  // does not is reported.
  for (uint16_t index = 0; index < elf_shnum(image); ++index)
    if (!find_section_header(image, index))
      return "section header " + std::to_string(index) + " of \"" + image.path +
             "\" lies outside the file";
  return "";
}

std::vector<IndexedSection> elf_sections(const ElfImage& image) {
  std::vector<IndexedSection> sections;
  // When the header of the section-name table cannot be found, every section keeps an empty name.
  std::optional<SectionHeader> names = find_section_header(image, elf_shstrndx(image));
  for (uint16_t index = 0; index < elf_shnum(image); ++index) {
    std::optional<SectionHeader> header = find_section_header(image, index);
    // A header outside the file is skipped, which leaves a gap in the indices of the list.
    if (!header) continue;
    IndexedSection section;
    section.index = index;
    section.header = *header;
    if (names && header->sh_name != 0)
      section.name = std::string(section_name(image, *names, header->sh_name).value_or(""));
    // sh_link and sh_info follow the fields the converter reads.
    uint64_t at = elf_shoff(image) + static_cast<uint64_t>(index) * elf_shentsize(image);
    // In a 32-bit section header sh_link is at byte 24 and sh_info at byte 28; a field that cannot
    // be read becomes 0.
    section.sh_link = read_u32(image, at + 24).value_or(0);
    section.sh_info = read_u32(image, at + 28).value_or(0);
    sections.push_back(section);
  }
  return sections;
}

const IndexedSection* section_by_index(const std::vector<IndexedSection>& sections, uint32_t index) {
  // The sections are in header order, so a binary search finds one by index.
  auto at = std::lower_bound(sections.begin(), sections.end(), index,
                             [](const IndexedSection& s, uint32_t i) { return s.index < i; });
  // lower_bound finds the first section whose index is not below the one sought. It is a match
  // only when the indices are equal, so a skipped header gives nullptr.
  return at != sections.end() && at->index == index ? &*at : nullptr;
}

const IndexedSection* section_by_name(const std::vector<IndexedSection>& sections, std::string_view name) {
  const IndexedSection* found = nullptr;
  for (const IndexedSection& section : sections)
    if (section.name == name) found = &section;
  return found;
}

bool is_allocated(const IndexedSection& section) {
  // A section with SHF_ALLOC set but size 0 does not count.
  return (section.header.sh_flags & SHF_ALLOC) != 0 && section.header.sh_size != 0;
}

std::vector<AbsoluteWord> absolute_words(const ElfImage& image,
                                         const std::vector<IndexedSection>& sections) {
  std::vector<AbsoluteWord> words;
  for (const IndexedSection& rel : sections) {
    // For SHT_REL, sh_info is the index of the section the records apply to; records for a missing
    // or unallocated target are skipped.
    if (rel.header.sh_type != SHT_REL) continue;
    const IndexedSection* target = section_by_index(sections, rel.sh_info);
    if (!target || !is_allocated(*target)) continue;
    std::optional<std::string_view> records = section_contents(image, rel.header);
    if (!records) continue;
    // In an executable a record's offset is the link address of the word it marks.
    for (size_t at = 0; at + REL_ENTRY_SIZE <= records->size(); at += REL_ENTRY_SIZE) {
      uint32_t r_offset = *read_u32(image, uint64_t(rel.header.sh_offset) + at);
      uint32_t r_info = *read_u32(image, uint64_t(rel.header.sh_offset) + at + 4);
      // The low byte of r_info is the relocation type; the upper 24 bits, the symbol index, are
      // not used.
      if ((r_info & 0xff) == R_ARM_ABS32) words.push_back({r_offset, target->name});
    }
  }
  return words;
}
