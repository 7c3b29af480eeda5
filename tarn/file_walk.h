// The walk of one source file: each block's count added to the lines of the file that the block
// names, the branch entries of its blocks, and the per-function tallies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "branch_stats.h"
#include "line_table.h"
#include "walk_plan.h"

// A function's tally, as its summary prints it.
struct FunctionTotals {
  std::string_view name;
  CoverageTally tally;
};

struct WalkOptions {
  bool branches = false;  // make the blocks' branch entries (-b)
  // With -f: handed each function's tally when the function ends in the file (tarn prints it).
  std::function<void(const FunctionTotals&)> function_totals;
  bool function_starts = false;  // gather FileCoverage.functions
  size_t branch_room = 0;        // entries to make room for at once
};

// A function that names lines of the file: the first such line, and its entry block's count.
struct FunctionStart {
  std::string_view name;
  int32_t first_line = 0;
  int32_t entry_count = 0;
  size_t first_word = 0;  // the position of that line word among the basic block words
  size_t function = 0;    // its function-name record's number, counted from 1 in the words
};

struct FileCoverage {
  LineTable lines;                       // in line order once the walk is over
  std::vector<LineBranch> branches;      // in the order the walk made them
  std::vector<FunctionStart> functions;  // with WalkOptions.function_starts, in the order met
};

// Walks the stretches of file number `file` of the plan. Check::none, or the check that stops
// the walk. The diagnostics of functions whose
// block counts do not fit go to standard error as the walk passes them.
Check walk_source_file(const WalkInputs& inputs, const WalkPlan& plan, size_t file,
                       const SourceFileEntry& entry, const WalkOptions& options, FileCoverage& coverage);
