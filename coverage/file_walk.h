// The walk of one source file: each block's count added to the lines of the file that the block
// names, the branch entries of its blocks, and the per-function tallies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "branch_stats.h"
#include "line_table.h"
#include "walk_plan.h"

struct WalkOptions {
  bool branches = false;         // make the blocks' branch entries (-b)
  bool function_totals = false;  // tally each function (-f)
  size_t branch_room = 0;        // entries to make room for at once
};

// A function's tally, as its summary prints it.
struct FunctionTotals {
  std::string_view name;
  CoverageTally tally;
};

// A function that names lines of the file: the first such line, and its entry block's count.
struct FunctionStart {
  std::string_view name;
  int32_t first_line = 0;
  int32_t entry_count = 0;
};

struct FileCoverage {
  LineTable lines;
  std::vector<LineBranch> branches;             // in the order the walk made them
  std::vector<FunctionTotals> function_totals;  // in the order they are printed
  std::vector<FunctionStart> functions;         // in the order the walk met them
};

// Walks the stretches of file number `file` of the plan. Check::none, or the check that stops
// the walk; what was gathered up to it stays in `coverage`. The diagnostics of functions whose
// block counts do not fit go to standard error as the walk passes them.
Check walk_source_file(const WalkInputs& inputs, const WalkPlan& plan, size_t file,
                       const SourceFileEntry& entry, const WalkOptions& options, FileCoverage& coverage);
