// The dumper's relocation listing, rewritten line by line: the records of calls and jumps relative
// to the program counter, and of BX, get the type R_ARM_PC24, which zelkpack passes over.
#pragma once

#include <string>
#include <string_view>

// Where the filter stands in the listing.
enum class ListingPlace {
  outside_sections,  // before the first relocation section, or between two
  column_heading,    // the line after "RELOCATION RECORDS FOR [...]:"
  records,           // the record lines of a relocation section
};

// The record types that need no fix-up at load time: relative branches (ARM and Thumb, calls and
// jumps) and BX on ARMv4T, which carries no address at all.
bool is_relative_branch_type(std::string_view type);

// Rewrites one line of the listing in place (its line end included, when it has one) and moves
// `place` on. Only the type column of record lines changes; every other byte stays as it was.
void filter_listing_line(ListingPlace& place, std::string& line);
