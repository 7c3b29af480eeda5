// The list of source files that the basic block file names.
#pragma once

void scan_for_source_files();
