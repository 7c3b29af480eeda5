// The dumper's relocation listing, rewritten line by line: the records of calls and jumps relative
// to the program counter, and of BX, get the type R_ARM_PC24, which zelkpack passes over; the
// relocation sections of unwind tables (.ARM.exidx) are left out.
#pragma once

#include <string>
#include <string_view>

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

// The record types that need no fix-up at load time: relative branches (ARM and Thumb, calls and
// jumps) and BX on ARMv4T, which carries no address at all.
bool is_relative_branch_type(std::string_view type);

// Whether a section's relocations are left out of the listing: those of the unwind index
// (.ARM.exidx, and .ARM.exidx.* in objects built with -ffunction-sections). Its R_ARM_PREL31
// records are relative to their place, and the section is not copied into the module (its type
// is not SHT_PROGBITS), so no fix-up is lost.
bool is_left_out_section(std::string_view name);

// Rewrites one line of the listing in place (its line end included, when it has one) and moves
// `place` on. Only the type column of record lines changes, and the lines of a left-out section
// become empty; every other byte stays as it was.
void filter_listing_line(ListingPlace& place, std::string& line);
