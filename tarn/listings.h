// The annotated listings: each source file copied with its lines' counts and branch entries.
#pragma once

#include <string>
#include <vector>

#include "branch_stats.h"
#include "line_table.h"
#include "options.h"
#include "source_scan.h"

// Where a source file named in the basic block file is opened: relative names are looked for in
// the object directory.
std::string join_source_path(const RunOptions& options, const std::string& name);
// The listing's file name; it never has a directory part, so every listing lands in the current
// directory whatever the source is called.
std::string make_listing_name(const RunOptions& options, const std::string& name,
                              const std::string& source_path);

// Copies the source into the listing (messages for a source or listing that cannot be opened, or
// a source shorter than the lines named). `lines` in line order; `branches` in the order made.
void write_listing(const SourceFileEntry& entry, const LineTable& lines,
                   const std::vector<LineBranch>& branches, const std::string& source_path,
                   const std::string& listing_name);
