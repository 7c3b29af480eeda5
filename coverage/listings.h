// Summaries on standard output and the annotated listings.
#pragma once

#include <string>

void output_data();

// Where a source file named in the basic block file is opened: relative names are looked for in
// the object directory.
std::string join_source_path(const std::string& name);
// The listing's file name; it never has a directory part, so every listing lands in the current
// directory whatever the source is called.
std::string make_listing_name(const std::string& name, const std::string& source_path);
