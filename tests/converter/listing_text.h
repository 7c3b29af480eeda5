// Dumper listings written out for the converter's tests: the format line, the column heading and
// relocation sections, and the listing reader run over such a text.
#pragma once

#include <string>

#include "relocation_listing.h"

inline const std::string FORMAT = "\napp.elf:     file format elf32-littlearm\n\n";
inline const std::string HEADING = "OFFSET   TYPE              VALUE \n";

// A section line and the column heading under it.
std::string section_start(const std::string& name);

// A whole relocation section as the dumper writes it: section line, heading, records and the
// blank lines after them.
std::string section(const std::string& name, const std::string& records);

ListingResult parse(const std::string& listing);
