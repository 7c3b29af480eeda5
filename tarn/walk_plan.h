// What every source file's walk over the basic block words has in common, found in one pass:
// where each file's stretches begin and with what walk state, the functions whose block counts
// do not fit, and where every walk is refused. Each file is then reported by walking only its
// own stretches, so the work is the words once plus what is printed, not the words once per file.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "block_file.h"
#include "flow_graph.h"
#include "internal_checks.h"
#include "source_scan.h"

// What every walk reads.
struct WalkInputs {
  const FunctionGraphs* graphs = nullptr;  // solved
  const BlockWords* words = nullptr;
};

// The graph after `graph`, or none after the last one.
inline const FunctionGraph* next_graph(const FunctionGraphs& graphs, const FunctionGraph* graph) {
  return graph + 1 == graphs.data() + graphs.size() ? nullptr : graph + 1;
}

// A stretch of words that one file-name record makes current: from the word after the record
// up to the next file-name record, with the walk's state where it begins. That state does not
// depend on the file being reported.
struct Stretch {
  size_t begin = 0;
  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  size_t functions_met = 0;  // function-name records before `begin`
  std::string_view function_name;
};

// A function-name record that ends a function whose block count does not fit: every file's walk
// prints its two lines.
struct BlockCountMismatch {
  size_t position = 0;
  std::string_view function_name;
  long block_num = 0;
  int32_t block_count = 0;
};

struct WalkPlan {
  std::vector<std::vector<Stretch>> stretches;  // per source file, in list order
  std::vector<BlockCountMismatch> mismatches;   // in the order of the words
  // The first word at which every walk is refused, and the check that refuses it.
  size_t stop = 0;
  Check stop_check = Check::none;
  size_t functions_met = 0;  // function-name records before the end (or the stop)
};

WalkPlan plan_walks(const WalkInputs& inputs, const SourceFiles& files);

// "didn't use all bb entries of graph, ..." and "block_num = ..." on standard error.
void print_block_count_mismatch(const BlockCountMismatch& mismatch);
