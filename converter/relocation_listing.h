// The relocation records of the ELF file, taken from the object-file dumper's listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint32_t TEXT_FLAG = 0x80000000;
constexpr uint32_t DATA_FLAG = 0x40000000;
constexpr uint32_t RODATA_FLAG = 0x20000000;

// One word per kept R_ARM_ABS32 record, in listing order: the section's flag OR-ed with the
// record's offset within that section. The vector's size marks the end, so no end marker is kept.
struct RelocationTable {
  std::vector<uint32_t> words;
};

// The dumper's output goes to this file of the current directory.
constexpr const char* LISTING_FILE_NAME = "__tmpqelpfile__.tmp";

enum class ListingState { before_format, between_sections, in_records };

enum class ListingFault {
  none,
  no_format_line,          // empty listing, or no "elf32-littlearm" line
  unparsable_section_line, // detail: the line as read
  unknown_section,         // detail: the name token
  unknown_type,            // detail: the type token
  offset_too_large,        // detail: the record line as read; offset: the number
};

struct ListingResult {
  RelocationTable table;
  ListingFault fault = ListingFault::none;
  std::string detail;
  uint32_t offset = 0;
};

// The listing is read in pieces of this size; a line longer than a piece is still read whole.
constexpr size_t LISTING_PIECE_SIZE = size_t{1} << 16;

// Reads one whole line, its line end included when there is one. Returns false when the stream
// ends before any character; ends the process through fail on a read error.
bool read_listing_line(std::string& line, FILE* listing, const char* file_name);

// Runs the state machine over the listing. Read errors end the process; every other problem
// is returned as a fault, so that the caller can tidy up before reporting it.
ListingResult parse_relocation_listing(FILE* listing, const char* file_name);

// The command line that runs the dumper with its output in the listing file.
std::string dumper_command_line(const std::string& dumper_command, const std::string& elf_path);

// Runs the dumper through the shell, reads its listing and removes the listing file again.
// Ends the process through fail on every error.
RelocationTable read_relocation_table(const std::string& dumper_command, const char* elf_path);
