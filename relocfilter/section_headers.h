// The dumper's section table (its "-f -h" listing): which sections are allocated and where, so
// that the records of a section the converter does not know can be placed within .text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SectionAddress {
  std::string name;
  uint32_t address = 0;  // the VMA column
  bool allocated = false;  // ALLOC among the flags
};

struct SectionHeaders {
  // EXEC_P among the file's flags: a linked image, whose section addresses are image offsets.
  // In an object file every section starts at 0 and no record can be moved.
  bool linked = false;
  std::vector<SectionAddress> sections;
};

// Reads the file flags and the "Sections:" table of the first file in the dumper's output, in
// either layout: the flags on the line after each section's, or (--wide) at its end. Lines it
// does not know are passed over.
SectionHeaders read_section_headers(std::string_view dumper_output);

// The address of the allocated section `name` less that of .text, when the file is linked and
// both are in the table: what turns an offset within the section into one within .text.
std::optional<uint32_t> offset_from_text(const SectionHeaders& headers, std::string_view name);
