// What the toolchain tests read back: the record lines of a dumper listing, and the loader
// simulation's result line.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ListingRecord {
  std::string section_line;  // "RELOCATION RECORDS FOR [...]:" of the record's section
  std::string line;
  std::string type;          // the record's type token
};

// The record lines of every relocation section of a listing, in listing order: the lines after
// a section line and its column heading, up to the blank line that ends the section.
inline std::vector<ListingRecord> listing_records(const std::string& listing) {
  std::vector<ListingRecord> records;
  std::string section_line;
  bool in_records = false;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("RELOCATION RECORDS FOR [")) {
      section_line = line;
      in_records = true;
    } else if (line.empty()) {
      in_records = false;
    } else if (in_records && !line.starts_with("OFFSET")) {
      size_t start = line.find_first_not_of(' ', line.find(' '));
      std::string type = start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
      records.push_back({section_line, line, type});
    }
  }
  return records;
}

// The last line loader_sim prints: the entry point's result.
inline std::string result_line(int32_t r0) {
  char line[64];
  std::snprintf(line, sizeof line, "r0 = %" PRId32 " (0x%08" PRIx32 ")\n", r0, static_cast<uint32_t>(r0));
  return line;
}
