// The summary lines on standard output: per function, and per source file.
#pragma once

#include <string>
#include <vector>

#include "branch_stats.h"
#include "file_walk.h"
#include "line_table.h"

// A function's lines, and with `show_branches` its branch and call lines, in one write.
void print_function_totals(const FunctionTotals& totals, bool show_branches);

// The file's tally: its lines with code, and the branch entries of its lines.
CoverageTally file_tally(const LineTable& lines, const std::vector<LineBranch>& branches);

// The file's line summary, and with `show_branches` its branch and call summary.
void print_file_summary(const CoverageTally& tally, const std::string& source_path, bool show_branches);
