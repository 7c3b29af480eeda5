// The dumper's relocation listing, rewritten line by line: the records of calls and jumps relative
// to the program counter, of BX, and of the place-relative words of exception tables get the type
// R_ARM_PC24, which zelkpack passes over;
// R_ARM_TARGET1 records become R_ARM_ABS32; the records of other allocated sections (.init_array,
// .fini_array, ...) are given as records of .text at their image offsets; the relocation sections
// of unwind tables (.ARM.exidx) are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "section_headers.h"

// Where the filter stands in the listing.
enum class ListingPlace {
  outside_sections,  // before the first relocation section, or between two
  column_heading,    // the line after "RELOCATION RECORDS FOR [...]:"
  records,           // the record lines of a relocation section
  // An unwind table's relocation section, from its section line to the blank lines after its
  // records: every line of it is left out.
  left_out_heading,
  left_out_records,
  left_out_end,
};

// Where the filter stands, and for the records of a section placed within .text, what is added
// to each record's offset.
struct FilterState {
  ListingPlace place = ListingPlace::outside_sections;
  std::optional<uint32_t> moved_by;
};

// The record types that need no fix-up at load time: relative branches (ARM and Thumb, calls and
// jumps), BX on ARMv4T, which carries no address at all, R_ARM_PREL31, a word relative to its
// own place (exception tables, which libsupc++'s operator new brings into C++ modules), and
// R_ARM_TARGET2, the type information word of an exception table's catch clause, which the
// linker of this bare-metal target resolves as R_ARM_REL32 (relative to its place).
bool is_relative_branch_type(std::string_view type);

// Whether a section's relocations are left out of the listing: those of the unwind index
// (.ARM.exidx, and .ARM.exidx.* in objects built with -ffunction-sections). Its R_ARM_PREL31
// records are relative to their place and its R_ARM_NONE records carry no address, so no fix-up
// is lost.
bool is_left_out_section(std::string_view name);

// R_ARM_TARGET1 is an absolute 32-bit word on this target: the linker resolves it as R_ARM_ABS32.
bool is_absolute_alias_type(std::string_view type);

// Whether the line is the section line of a section whose records are placed within .text: one
// that the converter knows by no name of its own (.text, .data, .rodata, .debug*) and that is not
// left out. Only for these are the section headers needed.
bool needs_section_headers(std::string_view line);

// Rewrites one line of the listing in place (its line end included, when it has one) and moves
// the state on. The section line of an allocated section that the converter does not know names
// .text instead, and each of its records' offsets becomes the section's address relative to .text
// plus the offset (`headers` gives the addresses; a section not in them is left as it is). In
// records, relative types become R_ARM_PC24 and R_ARM_TARGET1 becomes R_ARM_ABS32; the lines of a
// left-out section become empty; every other byte stays as it was.
void filter_listing_line(FilterState& state, std::string& line, const SectionHeaders& headers);
