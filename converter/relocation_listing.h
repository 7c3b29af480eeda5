// The relocation records of the ELF file, read from the object-file dumper's listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relocation_table.h"

// The table holds one word per kept R_ARM_ABS32 record, in listing order.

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

// A record line (a line end only at its end) as the scan "%8x %s" reads it: after any white
// space, a hexadecimal number of at most 8 characters (sign and "0x" included), then, after any
// white space, the type token, a run of non-blank characters. The line's text ends at its first
// NUL byte. False when the line holds no such pair.
bool scan_record(std::string_view line, uint32_t& offset, std::string_view& type);

// Runs the state machine over the whole listing. Every problem is returned as a fault, so that
// the caller decides what to tidy up before reporting it.
ListingResult parse_relocation_listing(std::string_view listing);
