// Summaries on standard output and the annotated listings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "branch_stats.h"
#include "source_scan.h"

void output_data();

// What one walk of the basic block words gathers for the file being reported.
struct FileCounts {
  std::vector<int64_t> run_counts;  // 64 bits, so that a sum of 32-bit counts only widens the field
  std::vector<unsigned char> code_lines;
  FileBranches line_branches;  // only with -b
};

// The steps of output_data around the walk, for each source file in turn: the cleared counts,
// the file summary, and the listing. The branch list gets room for `branch_room` entries.
FileCounts make_file_counts(const SourceFileEntry& entry, size_t branch_room);
void print_file_summary(const SourceFileEntry& entry, const FileCounts& counts,
                        const std::string& source_path);
void write_listing(const SourceFileEntry& entry, const FileCounts& counts,
                   const std::string& source_path);

// Where a source file named in the basic block file is opened: relative names are looked for in
// the object directory.
std::string join_source_path(const std::string& name);
// The listing's file name; it never has a directory part, so every listing lands in the current
// directory whatever the source is called.
std::string make_listing_name(const std::string& name, const std::string& source_path);
